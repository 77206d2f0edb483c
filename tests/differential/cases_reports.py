# Whole programs of several lines: reports, joins, reformatting and number
# formatting, each written out as a classic AWK file and as its Orvek form.
D = 'data/'
CASES = [
dict(name='rp_region_report', lines=1, files=[D + 'sales.csv'], g=r'''
# sales by region, sorted by region, with a total line
BEGIN { FS = "," }
{ amount[$2] += $3; qty[$2] += $4; rows[$2]++ }
END {
    n = 0
    for (r in amount) keys[++n] = r
    for (i = 2; i <= n; i++) {
        v = keys[i]
        for (j = i - 1; j > 0 && keys[j] > v; j--) keys[j + 1] = keys[j]
        keys[j + 1] = v
    }
    printf "%-12s %5s %12s %6s %10s\n", "REGION", "ROWS", "AMOUNT", "QTY", "AVG"
    for (i = 1; i <= n; i++) {
        r = keys[i]
        printf "%-12s %5d %12.2f %6d %10.3f\n", r, rows[r], amount[r], qty[r], amount[r] / rows[r]
        ta += amount[r]; tq += qty[r]
    }
    printf "%-12s %5d %12.2f %6d\n", "TOTAL", NR, ta, tq
}
''', o=r'''
# sales by region, sorted by region, with a total line
BEGIN { FS = ","; }
{ amount[$2] += $3; qty[$2] += $4; rows[$2]++; }
END {
    n = 0;
    for (r in amount) keys[++n] = r;
    for (i = 2; i <= n; i++) {
        v = keys[i];
        for (j = i - 1; j > 0 && keys[j] > v; j--) keys[j + 1] = keys[j];
        keys[j + 1] = v;
    }
    printf "%-12s %5s %12s %6s %10s\n", "REGION", "ROWS", "AMOUNT", "QTY", "AVG";
    for (i = 1; i <= n; i++) {
        r = keys[i];
        printf "%-12s %5d %12.2f %6d %10.3f\n", r, rows[r], amount[r], qty[r], amount[r] / rows[r];
        ta += amount[r]; tq += qty[r];
    }
    printf "%-12s %5d %12.2f %6d\n", "TOTAL", NR, ta, tq;
}
'''),
dict(name='rp_log_matrix', lines=1, files=[D + 'access.log'], g=r'''
# requests per hour and status, a table with row and column totals
{
    split($4, t, ":"); h = t[2] + 0; s = $9
    c[h, s]++; rowt[h]++; colt[s]++; seen[s] = 1
}
END {
    ns = 0
    for (s in seen) st[++ns] = s
    for (i = 2; i <= ns; i++) { v = st[i]; for (j = i - 1; j > 0 && st[j] > v; j--) st[j + 1] = st[j]; st[j + 1] = v }
    printf "%4s", "hour"; for (i = 1; i <= ns; i++) printf " %5s", st[i]; printf " %6s\n", "all"
    for (h = 0; h < 24; h++) {
        if (!(h in rowt)) continue
        printf "%4d", h
        for (i = 1; i <= ns; i++) printf " %5d", ((h, st[i]) in c) ? c[h, st[i]] : 0
        printf " %6d\n", rowt[h]
    }
    printf "%4s", "all"; for (i = 1; i <= ns; i++) printf " %5d", colt[st[i]]; printf " %6d\n", NR
}
''', o=r'''
# requests per hour and status, a table with row and column totals
{
    split($4, t, ":"); h = t[2] + 0; s = $9;
    c[h][s]++; rowt[h]++; colt[s]++; seen[s] = 1;
}
END {
    ns = 0;
    for (s in seen) st[++ns] = s;
    for (i = 2; i <= ns; i++) { v = st[i]; for (j = i - 1; j > 0 && st[j] > v; j--) st[j + 1] = st[j]; st[j + 1] = v; }
    printf "%4s", "hour"; for (i = 1; i <= ns; i++) printf " %5s", st[i]; printf " %6s\n", "all";
    for (h = 0; h < 24; h++) {
        if (!(h in rowt)) continue;
        printf "%4d", h;
        for (i = 1; i <= ns; i++) printf " %5d", (st[i] in c[h]) ? c[h][st[i]] : 0;
        printf " %6d\n", rowt[h];
    }
    printf "%4s", "all"; for (i = 1; i <= ns; i++) printf " %5d", colt[st[i]]; printf " %6d\n", NR;
}
'''),
dict(name='rp_top_words', lines=1, files=[D + 'text.txt', D + 'mixed.txt'], awk='mawk', g=r'''
# the ten most frequent words, ties in word order
{
    $0 = tolower($0)
    gsub(/[^a-z\200-\377]+/, " ")
    for (i = 1; i <= NF; i++) freq[$i]++
}
END {
    n = 0
    for (w in freq) { words[++n] = w }
    for (i = 2; i <= n; i++) {
        v = words[i]
        for (j = i - 1; j > 0 && (freq[words[j]] < freq[v] || (freq[words[j]] == freq[v] && words[j] > v)); j--)
            words[j + 1] = words[j]
        words[j + 1] = v
    }
    for (i = 1; i <= 10 && i <= n; i++) printf "%3d %s\n", freq[words[i]], words[i]
    print n, "distinct"
}
''', o=r'''
# the ten most frequent words, ties in word order
{
    $0 = strlwr($0);
    gsub(/[^a-z\200-\377]+/, " ");
    for (i = 1; i <= NF; i++) freq[$i]++;
}
END {
    n = 0;
    for (w in freq) { words[++n] = w; }
    for (i = 2; i <= n; i++) {
        v = words[i];
        for (j = i - 1; j > 0 && (freq[words[j]] < freq[v] || (freq[words[j]] == freq[v] && words[j] > v)); j--)
            words[j + 1] = words[j];
        words[j + 1] = v;
    }
    for (i = 1; i <= 10 && i <= n; i++) printf "%3d %s\n", freq[words[i]], words[i];
    print n, "distinct";
}
'''),
dict(name='rp_join_totals', lines=1, files=[D + 'names.txt', D + 'orders.txt'], g=r'''
# orders per customer: names from the first file, orders from the second
NR == FNR { name[$1] = $2; next }
{
    if ($1 in name) { total[$1] += $2; count[$1]++ }
    else missing[$1]++
}
END {
    for (id = 1; id <= 30; id++) {
        if (id in total) printf "%-8s %3d orders %9.2f avg %7.2f\n", name[id], count[id], total[id], total[id] / count[id]
        else if (id in name) printf "%-8s    no orders\n", name[id]
        if (id in missing) printf "unknown customer %d: %d orders\n", id, missing[id]
    }
}
''', o=r'''
# orders per customer: names from the first file, orders from the second
NR == FNR { name[$1] = $2; next; }
{
    if ($1 in name) { total[$1] += $2; count[$1]++; }
    else missing[$1]++;
}
END {
    for (id = 1; id <= 30; id++) {
        if (id in total) printf "%-8s %3d orders %9.2f avg %7.2f\n", name[id], count[id], total[id], total[id] / count[id];
        else if (id in name) printf "%-8s    no orders\n", name[id];
        if (id in missing) printf "unknown customer %d: %d orders\n", id, missing[id];
    }
}
'''),
dict(name='rp_fill_paragraphs', lines=1, files=[D + 'text.txt'], awk='mawk', g=r'''
# refill text to lines of at most 40 characters; blank lines end paragraphs
function flush() { if (line != "") print line; line = "" }
NF == 0 { flush(); print ""; next }
{
    for (i = 1; i <= NF; i++) {
        if (line == "") line = $i
        else if (length(line) + 1 + length($i) <= 40) line = line " " $i
        else { print line; line = $i }
    }
}
END { flush() }
''', o=r'''
# refill text to lines of at most 40 characters; blank lines end paragraphs
function flush() { if (line != "") print line; line = ""; }
NF == 0 { flush(); print ""; next; }
{
    for (i = 1; i <= NF; i++) {
        if (line == "") line = $i;
        else if (length(line) + 1 + length($i) <= 40) line = line " " $i;
        else { print line; line = $i; }
    }
}
END { flush(); }
'''),
dict(name='rp_money_columns', lines=1, files=[D + 'money.txt'], g=r'''
# amounts with thousands separators, right-aligned, with a running balance
function commas(x,   s, neg, frac, whole) {
    neg = x < 0; if (neg) x = -x
    s = sprintf("%.2f", x)
    frac = substr(s, length(s) - 2); whole = substr(s, 1, length(s) - 3)
    while (length(whole) > 3) { frac = "," substr(whole, length(whole) - 2) frac; whole = substr(whole, 1, length(whole) - 3) }
    return (neg ? "-" : "") whole frac
}
{ bal += $2 * 1000 * $3; printf "%3d %14s %18s %s\n", NR, commas($2 * 1000), commas(bal), ($2 < 0 ? "DR" : "CR") }
END { printf "%-3s %14s %18s\n", "", "", commas(bal) }
''', o=r'''
# amounts with thousands separators, right-aligned, with a running balance
function commas(x,   s, neg, frac, whole) {
    neg = x < 0; if (neg) x = -x;
    s = sprintf("%.2f", x);
    frac = substr(s, length(s) - 2); whole = substr(s, 1, length(s) - 3);
    while (length(whole) > 3) { frac = "," substr(whole, length(whole) - 2) frac; whole = substr(whole, 1, length(whole) - 3); }
    return (neg ? "-" : "") whole frac;
}
{ bal += $2 * 1000 * $3; printf "%3d %14s %18s %s\n", NR, commas($2 * 1000), commas(bal), ($2 < 0 ? "DR" : "CR"); }
END { printf "%-3s %14s %18s\n", "", "", commas(bal); }
'''),
dict(name='rp_lookup_getline', lines=1, files=[D + 'orders.txt'], g=r'''
# a lookup table read with getline before the main input
BEGIN {
    while ((getline line < "data/names.txt") > 0) { split(line, f, " "); name[f[1]] = f[2]; n++ }
    close("data/names.txt")
    while ((getline line < "data/names.txt") > 0) again++
    print n, "names,", again, "on the second reading"
}
{ who = ($1 in name) ? name[$1] : "?" ; printf "%-8s %6.2f\n", who, $2 }
''', o=r'''
# a lookup table read with getline before the main input
BEGIN {
    while (fgetline("data/names.txt", line) > 0) { split(line, f, " "); name[f[1]] = f[2]; n++; }
    close("data/names.txt");
    while (fgetline("data/names.txt", line) > 0) again++;
    print n, "names,", again, "on the second reading";
}
{ who = ($1 in name) ? name[$1] : "?"; printf "%-8s %6.2f\n", who, $2; }
'''),
dict(name='rp_transpose', lines=1, stdin='1 2 3\n4 5 6\n7 8 9\n10 11 12\n', g=r'''
# transpose a matrix
{ for (i = 1; i <= NF; i++) m[NR, i] = $i; if (NF > cols) cols = NF }
END {
    for (i = 1; i <= cols; i++) {
        row = ""
        for (j = 1; j <= NR; j++) row = row (j > 1 ? " " : "") m[j, i]
        print row
    }
}
''', o=r'''
# transpose a matrix
{ for (i = 1; i <= NF; i++) m[NR][i] = $i; if (NF > cols) cols = NF; }
END {
    for (i = 1; i <= cols; i++) {
        row = "";
        for (j = 1; j <= NR; j++) row = row (j > 1 ? " " : "") m[j][i];
        print row;
    }
}
'''),
dict(name='rp_stats', lines=1, files=[D + 'money.txt'], g=r'''
# mean, standard deviation, median and range of the second column
{ x[NR] = $2; s += $2; ss += $2 * $2 }
END {
    n = NR
    for (i = 2; i <= n; i++) { v = x[i]; for (j = i - 1; j > 0 && x[j] > v; j--) x[j + 1] = x[j]; x[j + 1] = v }
    mean = s / n
    sd = sqrt(ss / n - mean * mean)
    med = (n % 2) ? x[(n + 1) / 2] : (x[n / 2] + x[n / 2 + 1]) / 2
    printf "n=%d mean=%.4f sd=%.4f median=%.3f min=%s max=%s\n", n, mean, sd, med, x[1], x[n]
}
''', o=r'''
# mean, standard deviation, median and range of the second column
{ x[NR] = $2; s += $2; ss += $2 * $2; }
END {
    n = NR;
    for (i = 2; i <= n; i++) { v = x[i]; for (j = i - 1; j > 0 && x[j] > v; j--) x[j + 1] = x[j]; x[j + 1] = v; }
    mean = s / n;
    sd = sqrt(ss / n - mean * mean);
    med = (n % 2) ? x[(n + 1) / 2] : (x[n / 2] + x[n / 2 + 1]) / 2.0;
    printf "n=%d mean=%.4f sd=%.4f median=%.3f min=%s max=%s\n", n, mean, sd, med, x[1], x[n];
}
'''),
dict(name='rp_ini_sections', lines=1, files=[D + 'conf.ini'], g=r'''
# an INI file into section/key pairs, then printed per section
/^\[.*\]$/ { sec = substr($0, 2, length($0) - 2); order[++ns] = sec; next }
/^[ \t]*(;|$)/ { next }
{
    eq = index($0, "="); k = substr($0, 1, eq - 1); v = substr($0, eq + 1)
    gsub(/^[ \t]+|[ \t]+$/, "", k); gsub(/^[ \t]+|[ \t]+$/, "", v)
    val[sec, k] = v; nk[sec]++
}
END {
    for (i = 1; i <= ns; i++) {
        s = order[i]; print s " (" nk[s] " keys)"
        for (j = 0; j < 10; j++) if ((s, s "_key" j) in val) print "  " s "_key" j " = [" val[s, s "_key" j] "]"
    }
}
''', o=r'''
# an INI file into section/key pairs, then printed per section
/^\[.*\]$/ { sec = substr($0, 2, length($0) - 2); order[++ns] = sec; next; }
/^[ \t]*(;|$)/ { next; }
{
    eq = index($0, "="); k = substr($0, 1, eq - 1); v = substr($0, eq + 1);
    gsub(/^[ \t]+|[ \t]+$/, "", k); gsub(/^[ \t]+|[ \t]+$/, "", v);
    val[sec][k] = v; nk[sec]++;
}
END {
    for (i = 1; i <= ns; i++) {
        s = order[i]; print s " (" nk[s] " keys)";
        for (j = 0; j < 10; j++) if ((s "_key" j) in val[s]) print "  " s "_key" j " = [" val[s][s "_key" j] "]";
    }
}
'''),
dict(name='rp_char_freq', lines=1, files=[D + 'passwd'], g=r'''
# how often each character occurs, in character order
{ for (i = 1; i <= length($0); i++) n[substr($0, i, 1)]++ }
END { for (c = 32; c < 127; c++) { ch = sprintf("%c", c); if (ch in n) printf "%s %d\n", ch, n[ch] } }
''', o=r'''
# how often each character occurs, in character order
{ for (i = 1; i <= length($0); i++) n[substr($0, i, 1) ""]++; }
END { for (c = 32; c < 127; c++) { ch = sprintf("%c", c); if (ch in n) printf "%s %d\n", ch, n[ch]; } }
'''),
dict(name='rp_dedupe_keep_last', lines=1, files=[D + 'orders.txt'], g=r'''
# one line per key, the last one seen, in order of first appearance
!($1 in last) { order[++n] = $1 }
{ last[$1] = $0 }
END { for (i = 1; i <= n; i++) print last[order[i]] }
''', o=r'''
# one line per key, the last one seen, in order of first appearance
!($1 in last) { order[++n] = $1; }
{ last[$1] = $0; }
END { for (i = 1; i <= n; i++) print last[order[i]]; }
'''),
dict(name='rp_roman_and_bases', lines=1, stdin='1\n4\n9\n14\n40\n90\n400\n1994\n2026\n3999\n', g=r'''
# roman numerals, binary and octal by hand
function roman(n,   r, i) {
    split("1000 900 500 400 100 90 50 40 10 9 5 4 1", v, " ")
    split("M CM D CD C XC L XL X IX V IV I", s, " ")
    r = ""
    for (i = 1; i <= 13; i++) while (n >= v[i]) { r = r s[i]; n -= v[i] }
    return r
}
function base(n, b,   r) { r = ""; while (n > 0) { r = (n % b) r; n = int(n / b) } return r == "" ? "0" : r }
{ printf "%5d %-12s %12s %5s %4s\n", $1, roman($1), base($1, 2), base($1, 8), base($1, 16) }
''', o=r'''
# roman numerals, binary and octal by hand
function roman(n,   r, i) {
    split("1000 900 500 400 100 90 50 40 10 9 5 4 1", v, " ");
    split("M CM D CD C XC L XL X IX V IV I", s, " ");
    r = "";
    for (i = 1; i <= 13; i++) while (n >= v[i]) { r = r s[i]; n -= v[i]; }
    return r;
}
function base(n, b,   r) { r = ""; while (n > 0) { r = (n % b) r; n = int(n / b); } return r == "" ? "0" : r; }
{ printf "%5d %-12s %12s %5s %4s\n", $1, roman($1), base($1, 2), base($1, 8), base($1, 16); }
'''),
dict(name='rp_log_dates', lines=1, files=[D + 'access.log'], g=r'''
# the log's dates turned into ISO form, counted per minute of the first hour
{
    m = substr($4, 5, 3)
    mon = (index("JanFebMarAprMayJunJulAugSepOctNovDec", m) + 2) / 3
    split(substr($4, 2), p, /[\/:]/)
    iso = sprintf("%04d-%02d-%02dT%02d:%02d:%02d", p[3], mon, p[1], p[4], p[5], p[6])
    if (p[4] == "00") per[p[5] + 0]++
    if (NR <= 5) print iso
}
END { for (i = 0; i < 60; i++) if (i in per) printf "%02d %d\n", i, per[i] }
''', o=r'''
# the log's dates turned into ISO form, counted per minute of the first hour
{
    m = substr($4, 5, 3);
    mon = (index("JanFebMarAprMayJunJulAugSepOctNovDec", m) + 2) / 3;
    split(substr($4, 2), p, /[\/:]/);
    iso = sprintf("%04d-%02d-%02dT%02d:%02d:%02d", p[3], mon, p[1], p[4], p[5], p[6]);
    if (p[4] == "00") per[p[5] + 0]++;
    if (NR <= 5) print iso;
}
END { for (i = 0; i < 60; i++) if (i in per) printf "%02d %d\n", i, per[i]; }
'''),
dict(name='rp_passwd_shells', lines=1, files=[D + 'passwd'], g=r'''
BEGIN { FS = ":" }
{ shell = $7 == "" ? "(none)" : $7; n[shell]++; users[shell] = users[shell] (n[shell] > 1 ? "," : "") $1 }
END {
    split("/bin/bash /bin/sh /bin/zsh /usr/sbin/nologin (none)", order, " ")
    for (i = 1; i <= 5; i++) if (order[i] in n) printf "%-18s %3d %.40s\n", order[i], n[order[i]], users[order[i]]
}
''', o=r'''
BEGIN { FS = ":"; }
{ $0 = $0 FS; shell = $7 == "" ? "(none)" : $7; n[shell]++; users[shell] = users[shell] (n[shell] > 1 ? "," : "") $1; }
END {
    split("/bin/bash /bin/sh /bin/zsh /usr/sbin/nologin (none)", order, " ");
    for (i = 1; i <= 5; i++) if (order[i] in n) printf "%-18s %3d %.40s\n", order[i], n[order[i]], users[order[i]];
}
'''),
dict(name='rp_paragraph_records', lines=1, files=[D + 'para.txt'], g=r'''
# paragraph records: one line per person, grouped by town
BEGIN { RS = ""; FS = "\n" }
{
    for (i = 1; i <= NF; i++) { split($i, kv, ": "); rec[kv[1]] = kv[2] }
    town[rec["City"]] = town[rec["City"]] " " rec["Name"] "(" rec["Age"] ")"
    ages += rec["Age"]
}
END { for (t = 0; t < 4; t++) print "town" t ":" town["town" t]; printf "average age %.2f\n", ages / NR }
''', o=r'''
# paragraph records: one line per person, grouped by town
BEGIN { RS = "\n\n+"; FS = "\n"; }
NF > 0 {
    for (i = 1; i <= NF; i++) { split($i, kv, ": "); rec[kv[1]] = kv[2]; }
    town[rec["City"]] = town[rec["City"]] " " rec["Name"] "(" rec["Age"] ")";
    ages += rec["Age"]; n++;
}
END { for (t = 0; t < 4; t++) print "town" t ":" town["town" t]; printf "average age %.2f\n", 1.0 * ages / n; }
'''),
]
