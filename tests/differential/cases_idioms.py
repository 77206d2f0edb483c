# Classic idioms whose Orvek form is not word for word.
D = 'data/'
CASES = [
# The header line of the first file, read in BEGIN: getline there reads
# standard input, fgetline(ARGV[1]) the file, and the input loop carries on
# after the records it took.
dict(name='id_begin_header', g='BEGIN { getline; split($0, head, " "); print "columns:", head[1], head[2] } { s += $2 } END { print NR, s }', o='BEGIN { fgetline(ARGV[1]); split($0, head, " "); print "columns:", head[1], head[2]; } { s += $2; } END { print NR, s; }', files=[D + 'orders.txt'], stdin='not this\n'),
dict(name='id_begin_header_nr', note='fgetline does not count its records in NR', g='BEGIN { getline; print NR, FNR }', o='BEGIN { fgetline(ARGV[1]); print NR, FNR; }', files=[D + 'orders.txt']),
dict(name='id_end_getline', note='getline in END reads standard input', g='{ n++ } END { while ((getline l) > 0) n += 100; print n }', o='{ n++; } END { while (getline(l) > 0) n += 100; print n; }', files=[D + 'names.txt'], stdin='more\n'),
dict(name='id_close_filename', note='close(FILENAME) closes the file the input loop reads, which then goes on with the next operand', g='FNR == 3 { close(FILENAME) } { print FILENAME, FNR }', o='FNR == 3 { close(FILENAME); } { print FILENAME, FNR; }', files=[D + 'names.txt', D + 'emp.data']),
# A file read twice: close between the readings starts it again.
dict(name='id_two_passes', g='BEGIN { f = ARGV[1]; while ((getline l < f) > 0) n++; close(f); while ((getline l < f) > 0) if (++i == int(n / 2)) print "middle:", l } END { print NR }', o='BEGIN { f = ARGV[1]; while (fgetline(f, l) > 0) n++; close(f); while (fgetline(f, l) > 0) if (++i == int(n / 2)) print "middle:", l; close(f); } END { print NR; }', files=[D + 'emp.data']),
# Loops whose body adds to the array they walk.
dict(name='id_for_in_copies', g='{ a[$1] = $2 } END { for (k in a) a[k "_copy"] = a[k] * 2; for (k in a) { n++; s += a[k] } print n, s }', o='{ a[$1] = $2; } END { for (k in a) a[k "_copy"] = a[k] * 2; for (k in a) { n++; s += a[k]; } print n, s; }', files=[D + 'emp.data']),
dict(name='id_for_in_fold_case', sort=1, g='{ for (i = 1; i <= NF; i++) w[$i]++ } END { for (k in w) if (tolower(k) != k) { w[tolower(k)] += w[k]; delete w[k] } for (k in w) print k, w[k] }', o='{ for (i = 1; i <= NF; i++) w[$i]++; } END { for (k in w) if (strlwr(k) != k) { w[strlwr(k)] += w[k]; delete w[k]; } for (k in w) print k, w[k]; }', files=[D + 'text.txt']),
# Standard input by its name, beside a file operand.
dict(name='id_dev_stdin', g='BEGIN { while ((getline l < "/dev/stdin") > 0) keep[l] = 1 } ($1 in keep) { print }', o='BEGIN { while (fgetline("/dev/stdin", l) > 0) keep[l + 0] = 1; } ($1 in keep) { print; }', files=[D + 'orders.txt'], stdin='5\n15\n22\n'),
# getline at the end of one operand: classic AWK goes on into the next.
dict(name='id_getline_pairs_one_file', g='{ a = $0; if ((getline) > 0) print a " + " $0; else print a " alone" }', o='{ a = $0; if (getline > 0) print a " + " $0; else print a " alone"; }', files=[D + 'conf.ini']),
dict(name='id_getline_pairs_across', note='getline reads the current input file only: at its end it gives 0 and the next operand starts a record of its own', g='{ a = $0; if ((getline) > 0) print a " + " $0; else print a " alone" }', o='{ a = $0; if (getline > 0) print a " + " $0; else print a " alone"; }', files=[D + 'conf.ini', D + 'names.txt']),
]
