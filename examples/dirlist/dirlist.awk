# Directory listing with findfile: files first (sorted by FILE_SORT keys,
# default largest first), then subdirectories.
#   orvek -f dirlist.awk -v 'pattern=demo/*.*' -v sort=s

BEGIN {
  if (pattern == "") pattern = "*.*";
  FILE_SORT = sort == "" ? "s" : sort;

  n = findfile(f, pattern);             # ordinary files
  print "Directory of", f[0] == "" ? "." : f[0];
  for (i = 1; i <= n; i++) {
    printf "%-10s %6d  %s %s  %s\n", f[i]["name"], f[i]["size"],
           sdate("%Y-%m-%d", f[i]["wdate"]), stime("%H:%M:%S", f[i]["wtime"]),
           f[i]["attr"];
    bytes += f[i]["size"];
  }

  FILE_SORT = "n";
  m = findfile(d, pattern, "d");        # directories only
  for (i = 1; i <= m; i++)
    printf "%-10s %6s  %s %s  %s\n", d[i]["name"], "<dir>",
           sdate("%Y-%m-%d", d[i]["wdate"]), stime("%H:%M:%S", d[i]["wtime"]),
           d[i]["attr"];

  printf "%d files, %d bytes; %d directories\n", n, bytes, m;
}
