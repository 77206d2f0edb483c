# Log filter: list the warnings and errors logged from one time up to
# (not including) another, and count everything else.
#   orvek -f logfilter.awk -v 'from="10:00"' -v 'to="11:00"' app.log
# (The quotes make the times strings: an unquoted 10:00 would be read as
# the number 10.)

BEGIN {
  if (from == "") from = "00:00";
  if (to == "") to = "24:00";
  # A named piece of expression text, used as {stamp} below: group 1 is
  # the date, group 2 the hour and minute.
  stamp = "({_d}{4,4}-{_d}{2,2}-{_d}{2,2}) ({_d}{2,2}:{_d}{2,2}):{_d}{2,2}";
}

GROUP /^{stamp} +ERROR +([^ ].*)$/
GROUP /^{stamp} +WARN +([^ ].*)$/ {
  if ($$2 >= from && $$2 < to) {
    printf "%-5s %s %s\n", NG == 1 ? "ERROR" : "WARN", $$2, $$3;
    shown[NG]++;
  } else
    outside++;
}
GROUP /^{stamp} +(INFO|DEBUG) +/ { quiet++; }

NOMATCH { strange++; }

END {
  print "errors shown:", shown[1] + 0;
  print "warnings shown:", shown[2] + 0;
  print "outside the window:", outside + 0;
  print "info and debug:", quiet + 0;
  print "not in the log format:", strange + 0;
}
