{ n += length($0); if (length($0) > m) m = length($0) } END { print n, m }
