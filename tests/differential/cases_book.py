# The small programs of the classic AWK book, on its employee table.
D = 'data/'
E = [D + 'emp.data']
CASES = [
dict(name='bk_pay', g='$3 > 0 { print $1, $2 * $3 }', o='$3 > 0 { print $1, $2 * $3; }', files=E),
dict(name='bk_printf_pay', g='{ printf("%-8s $%6.2f\n", $1, $2 * $3) }', o='{ printf("%-8s $%6.2f\n", $1, $2 * $3); }', files=E),
dict(name='bk_count_avg', g='$3 > 15 { emp = emp + 1 } END { print emp, "employees worked more than 15 hours"; print "average", (NR > 0 ? emp / NR : 0) }', o='$3 > 15 { emp = emp + 1; } END { print emp, "employees worked more than 15 hours"; print "average", (NR > 0 ? 1.0 * emp / NR : 0); }', files=E),
dict(name='bk_maxrate', g='$2 > maxrate { maxrate = $2; maxemp = $1 } END { print "highest hourly rate:", maxrate, "for", maxemp }', o='$2 > maxrate { maxrate = $2; maxemp = $1; } END { print "highest hourly rate:", maxrate, "for", maxemp; }', files=E),
dict(name='bk_validate', g='NF != 3 { print $0, "number of fields is not equal to 3" } $2 < 3.35 { print $0, "rate is below minimum wage" } $2 > 10 { print $0, "rate exceeds $10 per hour" } $3 < 0 { print $0, "negative hours worked" } $3 > 60 { print $0, "too many hours worked" }', o='NF != 3 { print $0, "number of fields is not equal to 3"; } $2 < 3.35 { print $0, "rate is below minimum wage"; } $2 > 10 { print $0, "rate exceeds $10 per hour"; } $3 < 0 { print $0, "negative hours worked"; } $3 > 60 { print $0, "too many hours worked"; }', files=E),
dict(name='bk_long_names', g='length($1) > 6', o='length($1) > 6', files=E),
dict(name='bk_drop_first', g='{ $1 = ""; print substr($0, 2) }', o='{ $1 = ""; print substr($0, 2); }', files=E),
dict(name='bk_reverse', g='{ line[NR] = $0 } END { i = NR; while (i > 0) { print line[i]; i = i - 1 } }', o='{ line[NR] = $0; } END { i = NR; while (i > 0) { print line[i]; i = i - 1; } }', files=E),
dict(name='bk_interest', g='{ i = 1; while (i <= $3) { printf("\t%.2f\n", $1 * (1 + $2) ^ i); i = i + 1 } }', o='{ i = 1; while (i <= $3) { printf("\t%.2f\n", $1 * (1 + $2) ^ i); i = i + 1; } }', stdin='1000 .06 5\n1000 .12 5\n250 0.5 3\n'),
dict(name='bk_sum_columns', lines=1, files=[D + 'nums.txt'], g=r'''
{ for (i = 1; i <= NF; i++) sum[i] += $i
  if (NF > maxfld) maxfld = NF }
END { for (i = 1; i <= maxfld; i++) {
        printf("%g", sum[i])
        if (i < maxfld) printf("\t"); else printf("\n")
      }
}
''', o=r'''
{ for (i = 1; i <= NF; i++) sum[i] += $i;
  if (NF > maxfld) maxfld = NF; }
END { for (i = 1; i <= maxfld; i++) {
        printf("%g", sum[i]);
        if (i < maxfld) printf("\t"); else printf("\n");
      }
}
'''),
dict(name='bk_percent', g='{ x[NR] = $2; sum += $2 } END { if (sum != 0) for (i = 1; i <= NR; i++) printf("%10.2f %5.1f\n", x[i], 100 * x[i] / sum) }', o='{ x[NR] = $2; sum += $2; } END { if (sum != 0) for (i = 1; i <= NR; i++) printf("%10.2f %5.1f\n", x[i], 100 * x[i] / sum); }', files=[D + 'money.txt']),
dict(name='bk_histogram', lines=1, files=[D + 'orders.txt'], g=r'''
{ x[int($2 / 10)]++ }
END { for (i = 0; i < 10; i++)
        printf(" %2d - %2d: %3d %s\n", 10 * i, 10 * i + 9, x[i], rep(x[i], "*"))
}
function rep(n, s,   t) { while (n-- > 0) t = t s; return t }
''', o=r'''
{ x[int($2 / 10)]++; }
END { for (i = 0; i < 10; i++)
        printf(" %2d - %2d: %3d %s\n", 10 * i, 10 * i + 9, x[i], rep(x[i], "*"));
}
function rep(n, s,   t) { while (n-- > 0) t = t s; return t; }
'''),
dict(name='bk_calc', lines=1, stdin='1 2 +\n3 4 * 2 -\n10 3 /\n2 10 ^\n1 2 3\n5 +\n-1.5 .5 *\n', g=r'''
# reverse Polish calculator
{ for (i = 1; i <= NF; i++)
    if ($i ~ /^[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)$/) {
        stack[++top] = $i
    } else if ($i ~ /^[-+*\/^]$/ && top > 1) {
        if ($i == "+") stack[top-1] += stack[top]
        else if ($i == "-") stack[top-1] -= stack[top]
        else if ($i == "*") stack[top-1] *= stack[top]
        else if ($i == "/") stack[top-1] /= stack[top]
        else if ($i == "^") stack[top-1] ^= stack[top]
        top--
    } else {
        printf("error: cannot evaluate %s\n", $i)
        top = 0
        next
    }
  if (top == 1) printf("\t%.8g\n", stack[top--])
  else { printf("error: cannot evaluate %s\n", $0); top = 0 }
}
''', o=r'''
# reverse Polish calculator
{ for (i = 1; i <= NF; i++)
    if ($i ~~ /^[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)$/) {
        stack[++top] = $i + 0.0;
    } else if ($i ~~ /^[-+*\/^]$/ && top > 1) {
        if ($i == "+") stack[top-1] += stack[top];
        else if ($i == "-") stack[top-1] -= stack[top];
        else if ($i == "*") stack[top-1] *= stack[top];
        else if ($i == "/") stack[top-1] /= stack[top];
        else if ($i == "^") stack[top-1] ^= stack[top];
        top--;
    } else {
        printf("error: cannot evaluate %s\n", $i);
        top = 0;
        next;
    }
  if (top == 1) printf("\t%.8g\n", stack[top--]);
  else { printf("error: cannot evaluate %s\n", $0); top = 0; }
}
'''),
dict(name='bk_form_letter', lines=1, files=[D + 'emp.data'], g=r'''
BEGIN { FS = "\t"
        form = "Dear #1,\nyour rate of $#2 for #3 hours makes #4.\n"
}
{ text = form
  for (i = 1; i <= NF; i++) gsub("#" i, $i, text)
  gsub("#4", sprintf("$%.2f", $2 * $3), text)
  printf "%s", text
}
''', o=r'''
BEGIN { FS = "\t";
        form = "Dear #1,\nyour rate of $#2 for #3 hours makes #4.\n";
}
{ text = form;
  for (i = 1; i <= NF; i++) gsub("#" i, $i, text);
  gsub("#4", sprintf("$%.2f", $2 * $3), text);
  printf "%s", text;
}
'''),
dict(name='bk_checks_in_words', lines=1, files=[D + 'checks.txt'], g=r'''
# print cheques with the amount in words
BEGIN {
    FS = "\t"
    split("one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen", nums, " ")
    split("ten twenty thirty forty fifty sixty seventy eighty ninety", tens, " ")
}
{
    printf("check %s\npay %s\n", $1, $2)
    printf("the sum of %s dollars and %02d cents\n", numtowords(int($3)), int(100 * ($3 - int($3)) + 0.5))
    printf("$%.2f\n\n", $3)
}
function numtowords(n) {
    n = int(n)
    if (n >= 1000000) return "too large"
    return n == 0 ? "zero" : intowords(n)
}
function intowords(n) {
    n = int(n)
    if (n >= 1000) return intowords(n / 1000) " thousand" (n % 1000 ? " " intowords(n % 1000) : "")
    if (n >= 100) return intowords(n / 100) " hundred" (n % 100 ? " " intowords(n % 100) : "")
    if (n >= 20) return tens[int(n / 10)] (n % 10 ? "-" intowords(n % 10) : "")
    return n > 0 ? nums[n] : ""
}
''', o=r'''
# print cheques with the amount in words
BEGIN {
    FS = "\t";
    split("one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen", nums, " ");
    split("ten twenty thirty forty fifty sixty seventy eighty ninety", tens, " ");
}
{
    printf("check %s\npay %s\n", $1, $2);
    printf("the sum of %s dollars and %02d cents\n", numtowords(int($3)), int(100 * ($3 - int($3)) + 0.5));
    printf("$%.2f\n\n", $3);
}
function numtowords(n) {
    n = int(n);
    if (n >= 1000000) return "too large";
    return n == 0 ? "zero" : intowords(n);
}
function intowords(n) {
    n = int(n);
    if (n >= 1000) return intowords(n / 1000) " thousand" (n % 1000 ? " " intowords(n % 1000) : "");
    if (n >= 100) return intowords(n / 100) " hundred" (n % 100 ? " " intowords(n % 100) : "");
    if (n >= 20) return tens[int(n / 10)] (n % 10 ? "-" intowords(n % 10) : "");
    return n > 0 ? nums[n] : "";
}
'''),
dict(name='bk_bundle_unbundle', lines=1, files=[D + 'names.txt', D + 'emp.data'], g=r'''
# bundle two files into one stream, then unbundle them into /tmp
{ print FILENAME, $0 > "/tmp/dt_bundle.txt" }
END {
    close("/tmp/dt_bundle.txt")
    while ((getline line < "/tmp/dt_bundle.txt") > 0) {
        split(line, w, " "); out = "/tmp/dt_unb_" substr(w[1], 6)
        if (out != prev) { if (prev != "") close(prev); prev = out; files[++n] = out }
        print substr(line, index(line, " ") + 1) > out
    }
    close(prev)
    for (i = 1; i <= n; i++) { c = 0; while ((getline line < files[i]) > 0) { c++; last = line } print files[i], c, last }
}
''', o=r'''
# bundle two files into one stream, then unbundle them into /tmp
{ fprint("/tmp/dt_bundle.txt", FILENAME, $0); }
END {
    close("/tmp/dt_bundle.txt");
    while (fgetline("/tmp/dt_bundle.txt", line) > 0) {
        split(line, w, " "); out = "/tmp/dt_unb_" substr(w[1], 6);
        if (out != prev) { if (prev != "") close(prev); prev = out; files[++n] = out; }
        fprint(out, substr(line, index(line, " ") + 1));
    }
    close(prev);
    for (i = 1; i <= n; i++) { c = 0; while (fgetline(files[i], line) > 0) { c++; last = line; } print files[i], c, last; }
}
'''),
]
