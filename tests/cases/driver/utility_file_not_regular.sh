#!/bin/sh
# Utility files that are not regular files (a pipe, a FIFO) are read once,
# as a regular file is: the text compiles, and a saved internal form is
# recognised from the same read. Each run is bounded: reading such a file
# twice used to wait forever for a second writer.
#   usage: utility_file_not_regular.sh path/to/orvek
bin="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAILED: $1"; exit 1; }

out=$(echo 'BEGIN { print "from a pipe"; }' | timeout 20 "$bin" -f /dev/stdin 2>"$dir/err")
[ "$out" = "from a pipe" ] || fail "pipe: output [$out], status $?, $(cat "$dir/err")"

mkfifo "$dir/fifo"
timeout 20 sh -c 'echo "BEGIN { print \"from a fifo\"; }" > "$1"' sh "$dir/fifo" &
out=$(timeout 20 "$bin" -f "$dir/fifo" 2>"$dir/err")
[ "$out" = "from a fifo" ] || fail "fifo: output [$out], $(cat "$dir/err")"
wait

printf 'BEGIN { print "saved"; }\n{ print NR ": " $0; }\n' > "$dir/u.awk"
"$bin" -Ww "$dir/u.form" -f "$dir/u.awk" 2>/dev/null || fail "writing the saved form"
timeout 20 sh -c 'cat "$1" > "$2"' sh "$dir/u.form" "$dir/fifo" &
out=$(echo line | timeout 20 "$bin" -f "$dir/fifo" 2>"$dir/err")
[ "$out" = "$(printf 'saved\n1: line')" ] || fail "saved form through a fifo: output [$out], $(cat "$dir/err")"
wait
echo "passed"
