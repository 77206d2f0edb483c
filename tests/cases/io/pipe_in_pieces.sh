#!/bin/sh
# Input that arrives through a pipe in pieces: the output of each record is
# written before the program waits for more input, and a record split
# across two pieces is delivered whole.
#   usage: pipe_in_pieces.sh path/to/orvek
bin="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The writer waits (up to 20 s, for a loaded machine) until the first line
# has come out, and only then sends the rest: a program that held its output
# until end of input leaves "seen" short.
( printf 'first\n'
  i=0
  while [ ! -s "$dir/out" ] && [ $i -lt 100 ]; do sleep 0.2; i=$((i + 1)); done
  cp "$dir/out" "$dir/seen"; printf 'sec'; sleep 1; printf 'ond\n' ) |
    "$bin" '{ print NR ": " $0; }' > "$dir/out" 2>/dev/null
seen=$(cat "$dir/seen")
all=$(cat "$dir/out")
if [ "$seen" != "1: first" ]; then
    echo "FAILED: output before the input ended was [$seen]"
    exit 1
fi
if [ "$all" != "$(printf '1: first\n2: second')" ]; then
    echo "FAILED: output was [$all]"
    exit 1
fi
echo "passed"
