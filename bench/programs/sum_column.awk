{ s += $4; n += $5 } END { printf("%.2f %d\n", s, n) }
