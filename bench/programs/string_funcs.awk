{ n += length($0); s = substr($0, 8, 12); t += index(s, "a") + index($8, "/"); u += length(substr($3, 2)) } END { print n, t, u }
