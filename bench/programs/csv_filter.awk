substr($3, 1, 1) == "b" && substr($8, 2, 2) != "ka" { n++; s += $5 } END { print n, s }
