{ q += $5; if ($6 != "ok") bad++ } END { print q, bad + 0, NR }
