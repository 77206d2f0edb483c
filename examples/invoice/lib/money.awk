# Library functions for amounts of money, found along the ORVEK path.

# 1234567.891 -> "1,234,567.89"
function money(amount) {
  local text = sprintf("%.2f", amount), sign = "";
  if (substr(text, 1, 1) == "-") { sign = "-"; text = substr(text, 2); }
  local whole = substr(text, 1, length(text) - 3), out = substr(text, length(text) - 2);
  while (length(whole) > 3) {
    out = "," substr(whole, length(whole) - 2) out;
    whole = substr(whole, 1, length(whole) - 3);
  }
  return sign whole out;
}

# A line of dots between a label and an amount, `width` characters in all.
function dotted(label, amount, width) {
  local right = money(amount);
  return label " " copies(".", width - length(label) - length(right) - 2) " " right;
}
