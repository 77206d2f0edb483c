{ c[$1] += $2 } END { for (k in c) { n++; t += c[k] } print n, t }
