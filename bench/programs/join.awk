NR == FNR { code[$1] = $2; next } ($2 in code) { print $1, code[$2], $4 }
