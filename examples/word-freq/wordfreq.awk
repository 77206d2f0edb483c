# Word frequency count: the most frequent words first, ties in
# alphabetical order. Set -v top=N to see only the first N.

BEGIN { FS = "[^A-Za-z]+"; }            # anything but a letter separates

{
  for (i = 1; i <= NF; i++)
    if ($i != "")
      count[strlwr($i)]++;
}

END {
  # Arrays keep their keys in order: integers ascending, then strings.
  # Keying by the negated count lists the largest counts first.
  for (w in count)
    bycount[-count[w]][w] = 1;
  shown = 0;
  for (c in bycount)
    for (w in bycount[c]) {
      if (top && shown >= top) exit;
      printf "%4d %s\n", -c, w;
      shown++;
    }
}
