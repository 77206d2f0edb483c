# Fixed-width records to comma-separated values.
# Columns: id (5), name (14), department (8), salary (8, right-aligned).

BEGIN {
  FIELDWIDTHS = "5 14 8 8";
  OFS = ",";
  print "id", "name", "department", "salary";
}

{
  for (i = 1; i <= NF; i++) {
    v = strim($i);                      # drop the padding blanks
    if (index(v, ",") || index(v, "\""))
      v = "\"" v "\"";                  # quote text that holds a comma
    out[i] = v;
  }
  # The id stays text: as a number, 00017 would read as octal 15.
  print out[1], out[2], out[3], sprintf("%.2f", out[4]);
}
