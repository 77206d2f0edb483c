# Splits a CSV file into one file per customer, each with the header
# line, and prints a summary. Output files are opened by name with fprint
# (there is no redirection syntax); the same name keeps writing to the
# same open file.
#   orvek -f split.awk orders.csv

BEGIN { FS = ","; }

FNR == 1 { header = $0; next; }

{
  name = "orders-" $2 ".csv";
  if (!(name in lines))
    fprint(name, header);               # first use: creates the file
  fprint(name, $0);
  lines[name]++;
}

END {
  for (name in lines) {
    close(name);
    printf "%-20s %d orders\n", name, lines[name];
  }
}
