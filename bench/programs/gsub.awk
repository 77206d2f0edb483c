{ n += gsub(/[aeiou]/, "_") } END { print n + 0 }
