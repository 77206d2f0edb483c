{ n += NF; if ($150 + $NF > 100000) big++; t += length($399) } END { print n, big + 0, t }
