# A month calendar, built with the Julian day number functions.
#   orvek -f calendar.awk -v year=2024 -v month=2

BEGIN {
  first = jdn(year, month, 1);
  next_first = month == 12 ? jdn(year + 1, 1, 1) : jdn(year, month + 1, 1);
  days = next_first - first;
  weekday = (first + 1) % 7;            # 0 is Sunday

  print strim(center(cal("%B %Y", first), 20), 0, 1);
  print "Su Mo Tu We Th Fr Sa";
  line = copies("   ", weekday);
  for (d = 1; d <= days; d++) {
    line = line sprintf("%2d", d);
    if ((weekday + d) % 7 == 0) { print line; line = ""; }
    else line = line " ";
  }
  if (line != "") print strim(line, 0, 1);
  print "";
  printf "%d days, from %s to %s\n", days,
         sdate("%A", year, month, 1), cal("%A", next_first - 1);
  printf "day %s to %s of the year\n",
         sdate("%j", year, month, 1), cal("%j", next_first - 1);
}
