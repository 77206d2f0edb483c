{ n = split($8, a, "/"); for (i = 1; i <= n; i++) t += length(a[i]); m = split($0, b, " "); for (i = 1; i <= m; i++) if (b[i] > "m") u++ } END { print t, u }
