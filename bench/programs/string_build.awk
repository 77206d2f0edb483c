{ s = ""; for (i = 2; i <= 3; i++) s = s substr($i, 1, 3) "-" length($i) ":"; s = s substr($8, index($8, "/") + 1); t += length(s) + index(s, "a-"); if (NR % 100000 == 0) print s } END { print t }
