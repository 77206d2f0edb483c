# Sales report: revenue per region and product, with subtotals and a total.
# Input: CSV with a header line (date,region,product,qty,unit_price).

BEGIN { FS = ","; }

FNR == 1 { next; }                      # the header

{
  amount = $4 * $5;
  revenue[$2][$3] += amount;
  units[$2][$3] += $4;
  total += amount;
  count++;
}

END {
  printf "%-8s %-8s %6s %10s\n", "region", "product", "units", "revenue";
  print copies("-", 35);
  for (region in revenue) {             # keys come out in sorted order
    subtotal = 0;
    for (product in revenue[region]) {
      printf "%-8s %-8s %6d %10.2f\n", region, product,
             units[region][product], revenue[region][product];
      subtotal += revenue[region][product];
    }
    printf "%-8s %-8s %6s %10.2f\n", "", "subtotal", "", subtotal;
  }
  print copies("=", 35);
  printf "%-17s %6s %10.2f\n", count " sales", "", total;
}
