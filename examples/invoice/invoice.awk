# An invoice from "quantity price description" lines, using a library
# file found along the search path. Compile it once with -Ww, then run the
# compiled form (which no longer needs the library):
#   ORVEK=lib orvek -f invoice.awk -Ww invoice.bin
#   orvek -f invoice.bin items.txt

#include <money.awk>

{
  description = $3;
  for (i = 4; i <= NF; i++) description = description " " $i;
  line = $1 * $2;
  print dotted(sprintf("%3d x %s", $1, description), line, 44);
  total += line;
}

END {
  print copies("=", 44);
  print dotted("net", total, 44);
  print dotted("tax 20%", total * 0.2, 44);
  print dotted("total", total * 1.2, 44);
}
