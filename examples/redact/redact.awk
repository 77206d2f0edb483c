# Masks e-mail addresses, card numbers and phone numbers. The three
# expressions form one array of regular expressions; gsub replaces each
# match by the text for the element that matched (MATCH_INDEX names it).
#   orvek -f redact.awk message.txt

BEGIN {
  # "\\@": a plain @ would mark the end of the reported match.
  pat["email"] = "[A-Za-z0-9._]+\\@[A-Za-z0-9.]+\\.[a-z]+";
  pat["card"]  = "{_d}{4,4}( ?{_d}{4,4}){3,3}";
  pat["phone"] = "\\+?{_d}{2,3}[ -]{_d}{3,6}[ -]{_d}{3,6}";
  for (k in pat) mask[k] = "<" k ">";
}

{
  n = gsub(pat, mask[MATCH_INDEX]);
  total += n;
  print;
}

END { print total, "replacements"; }
