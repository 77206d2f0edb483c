# String and number functions on odd input: every byte value, empty fields,
# long lines, huge numbers.
D = 'data/'
B = [D + 'bytes.bin']
C = [D + 'odd.csv']
CASES = [
dict(name='od_bytes_lengths', g='{ n += NF; l += length($0); if (length($0) > m) m = length($0) } END { print NR, n, l, m }', o='{ n += NF; l += length($0); if (length($0) > m) m = length($0); } END { print NR, n, l, m; }', files=B),
dict(name='od_bytes_case', g='{ print toupper($0); print tolower($0) }', o='{ print strupr($0); print strlwr($0); }', files=B),
dict(name='od_bytes_substr_index', g='{ print substr($0, 3, 5) "|" index($0, "a") "|" substr($0, length($0)) }', o='{ print substr($0, 3, 5) "|" index($0, "a") "|" substr($0, length($0)); }', files=B),
dict(name='od_bytes_gsub_classes', g='{ s = $0; a = gsub(/[a-zA-Z]+/, "w", s); b = gsub(/[0-9]/, "d", s); c = gsub(/[\200-\377]+/, "H", s); print a, b, c, s }', o='{ s = $0; a = gsub(/[a-zA-Z]+/, "w", s); b = gsub(/[0-9]/, "d", s); c = gsub(/[\200-\377]+/, "H", s); print a, b, c, s; }', files=B),
dict(name='od_bytes_fields_rebuild', g='BEGIN { OFS = "|" } { $1 = $1; print NF, $0 }', o='BEGIN { OFS = "|"; } { $1 = $1; print NF, $0; }', files=B),
dict(name='od_bytes_compare', g='NR > 1 { print (prev < $0) " " (prev == $0) } { prev = $0 }', o='NR > 1 { print "" (prev < $0) " " (prev == $0); } { prev = $0; }', files=B),
dict(name='od_bytes_sprintf', g='{ printf "[%-10.5s][%10s][%c]\n", $0, substr($0, 1, 3), substr($0, 1, 1) }', o='{ printf "[%-10.5s][%10s][%c]\n", $0, substr($0, 1, 3), substr($0, 1, 1); }', files=B),
dict(name='od_bytes_split_high', g='{ n = split($0, p, /[\200-\377]/); printf "%d", n; for (i = 1; i <= n; i++) printf " %d", length(p[i]); print "" }', o='{ n = split($0, p, /[\200-\377]/); printf "%d", n; for (i = 1; i <= n; i++) printf " %d", length(p[i]); print ""; }', files=B, note='a separator at the start skips one, one at the end makes no empty last piece'),
dict(name='od_bytes_split_inner', g='{ s = "<" $0 ">"; n = split(s, p, /[\200-\377]+/); printf "%d", n; for (i = 1; i <= n; i++) printf " %d", length(p[i]); print "" }', o='{ s = "<" $0 ">"; n = split(s, p, /[\200-\377]+/); printf "%d", n; for (i = 1; i <= n; i++) printf " %d", length(p[i]); print ""; }', files=B),
dict(name='od_bytes_char_table', g='{ for (i = 1; i <= length($0); i++) c[substr($0, i, 1)]++ } END { for (k = 1; k < 256; k++) { ch = sprintf("%c", k); if (ch in c) printf "%d:%d ", k, c[ch] } print "" }', o='{ for (i = 1; i <= length($0); i++) c[substr($0, i, 1) ""]++; } END { for (k = 1; k < 256; k++) { ch = sprintf("%c", k); if (ch in c) printf "%d:%d ", k, c[ch]; } print ""; }', files=B),
# a CSV with empty, padded, quoted and huge values
dict(name='od_csv_fields', g='BEGIN { FS = "," } { printf "%d [%s] [%s] %d\n", NF, $2, $3, length($0) }', o='BEGIN { FS = ","; } { printf "%d [%s] [%s] %d\n", NF, $2, $3, length($0); }', files=C),
dict(name='od_csv_sums', g='BEGIN { FS = "," } { s += $3; if ($3 == "") e++; if ($2 + 0 > m) m = $2 + 0 } END { print s, e, m }', o='BEGIN { FS = ","; } { s += $3; if ($3 == "") e++; if ($2 + 0 > m) m = $2 + 0; } END { print s, e, m; }', files=C, awk='mawk'),
dict(name='od_csv_trim_fields', g='BEGIN { FS = "," } { v = $2; gsub(/^ +| +$/, "", v); print "[" v "]", length(v) }', o='BEGIN { FS = ","; } { v = $2; gsub(/^ +| +$/, "", v); print "[" v "]", length(v); }', files=C),
dict(name='od_csv_huge_numbers', g='BEGIN { FS = "," } $2 ~ /^9+$/ { printf "%.0f %e %s\n", $2, $2, $2 + 0 }', o='BEGIN { FS = ","; } $2 ~~ /^9+$/ { printf "%.0f %e %s\n", $2, $2, $2 + 0; }', files=C, note='a decimal integer beyond the 64-bit integers prints with %.6g'),
dict(name='od_csv_huge_fixed', g='BEGIN { FS = "," } $2 ~ /^9+$/ { printf "%.0f %e %.3g\n", $2, $2, $2 + 1 }', o='BEGIN { FS = ","; } $2 ~~ /^9+$/ { printf "%.0f %e %.3g\n", $2, $2, $2 + 1; }', files=C),
dict(name='od_csv_reassemble', g='BEGIN { FS = OFS = "," } { $2 = toupper($2); $3 = $3 * 2; print }', o='BEGIN { FS = OFS = ","; } { $2 = strupr($2); $3 = $3 * 2; print; }', files=C),
dict(name='od_csv_quoted_count', g='{ n = gsub(/"[^"]*"/, "Q"); t += n } END { print t }', o='{ n = gsub(/"[^"]*"/, "Q"); t += n; } END { print t; }', files=C),
# long lines and long strings
dict(name='od_long_line_fields', g='{ print length($0), NF, $1, $NF, $(NF / 2) }', o='{ print length($0), NF, $1, $NF, $(NF / 2); }', stdin=' '.join('w%d' % i for i in range(700)) + '\n'),
dict(name='od_long_gsub_shrink', g='{ n = gsub(/w/, ""); print n, length($0) }', o='{ n = gsub(/w/, ""); print n, length($0); }', stdin=' '.join('w%d' % i for i in range(700)) + '\n'),
dict(name='od_long_string_build', g='BEGIN { for (i = 0; i < 5000; i++) s = s sprintf("%c", 97 + i % 26); print length(s), substr(s, 4990), index(s, "xyzab") }', o='BEGIN { for (i = 0; i < 5000; i++) s = s sprintf("%c", 97 + i % 26); print length(s), substr(s, 4990), index(s, "xyzab"); }'),
dict(name='od_long_split', g='BEGIN { for (i = 0; i < 900; i++) s = s (i ? ";" : "") i; n = split(s, a, ";"); print n, a[1], a[450], a[900] }', o='BEGIN { for (i = 0; i < 900; i++) s = s (i ? ";" : "") i; n = split(s, a, ";"); print n, a[1], a[450], a[900]; }'),
# numbers at the edges
dict(name='od_num_edges', g='BEGIN { printf "%.17g %.17g %g %g %d %d\n", 0.1, 1/3, 1e308 * 10, -1e308 * 10, 2147483647, -2147483647 }', o='BEGIN { printf "%.17g %.17g %g %g %d %d\n", 0.1, 1/3.0, 1e308 * 10, -1e308 * 10, 2147483647, -2147483647; }', awk='mawk'),
dict(name='od_num_strings', g='{ printf "%s -> %s %d\n", $1, $1 + 0, $1 }', o='{ printf "%s -> %s %d\n", $1, $1 + 0, $1; }', stdin='1e5\n1E5\n.5e1\n5.\n-.5\n+7\n 3\n12abc\n1e+\n1e\nabc\n--1\n'),
dict(name='od_num_int_division', g='{ printf "%d %d %.4f %d\n", $1 / $2, $1 % $2, $1 / $2, int($1 / $2) }', o='{ printf "%d %d %.4f %d\n", $1 / $2, $1 % $2, 1.0 * $1 / $2, int(1.0 * $1 / $2); }', stdin='7 2\n-7 2\n7 -2\n1000000 7\n5 5\n'),
]
