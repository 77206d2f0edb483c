# Lines, words and characters of each input file, and the totals,
# using the per-file INITIAL and FINAL actions.
#   orvek -f wc.awk a.txt b.txt c.txt

BEGIN { printf "%7s %7s %7s  %s\n", "lines", "words", "chars", "file"; }

INITIAL { words = 0; chars = 0; }

{
  words += NF;
  chars += length($0) + 1;              # + 1 for the newline
}

FINAL {
  printf "%7d %7d %7d  %s\n", FNR, words, chars, FILENAME;
  total_words += words;
  total_chars += chars;
  files++;
}

END {
  if (files > 1)
    printf "%7d %7d %7d  total\n", NR, total_words, total_chars;
}
