# Paragraph reformatter: fills each paragraph into lines of exactly
# `width` characters (default 40), spreading the blanks evenly; the last
# line of a paragraph stays ragged.
#   orvek -f reformat.awk -v width=40 notes.txt

BEGIN {
  RS = "";                              # a record is a paragraph
  if (width < 10) width = 40;
}

{
  if (NR > 1) print "";
  n = 0; used = 0;
  for (i = 1; i <= NF; i++) {
    if (n > 0 && used + 1 + length($i) > width) {
      print justify(line, n, width);    # a full line: justify it
      n = 0; used = 0;
    }
    used += (n > 0) + length($i);
    line[++n] = $i;
  }
  out = line[1];                        # the last line: single blanks
  for (i = 2; i <= n; i++) out = out " " line[i];
  print out;
}
