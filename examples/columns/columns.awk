# Aligns a table of delimited columns: text left, numbers right, with a
# centred title over the whole width. The table is kept in a
# two-dimensional array until the end, when the widths are known.
#   orvek -f columns.awk -F'|' -v title=Five_planets planets.txt
# (A command-line value ends at its first blank, so the title is given
# with "_" for each blank.)

{
  for (i = 1; i <= NF; i++) {
    cell[NR][i] = $i;
    if (length($i) > width[i]) width[i] = length($i);
    # A column is numeric when every value below the header is a number.
    if (NR > 1 && $i !~ /^-?{_d}+(\.{_d}*)?$/) text[i] = 1;
  }
  if (NF > columns) columns = NF;
}

END {
  total = columns - 1;                  # the blanks between the columns
  for (i = 1; i <= columns; i++) total += width[i];
  if (title != "") print strim(center(stran(title, " ", "_"), total), 0, 1);
  for (r = 1; r <= NR; r++) {
    line = "";
    for (i = 1; i <= columns; i++) {
      fmt = text[i] || r == 1 ? "%-*s" : "%*s";
      line = line (i > 1 ? " " : "") sprintf(fmt, width[i], cell[r][i]);
    }
    print strim(line, 0, 1);
    if (r == 1) print copies("-", total);
  }
}
