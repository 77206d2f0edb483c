#!/bin/sh
# Writes that fail end the run with status 2 and one report naming the file
# and the system's reason; output written before stays written. A reader
# that goes away ends the output quietly, also when SIGPIPE is ignored.
#   usage: write_failures.sh path/to/orvek
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
if [ ! -w /dev/full ]; then
    echo "skipped: this system has no /dev/full"
    exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0

# expect NAME STATUS ERROR-TEXT: checks $dir/status and $dir/err of the run
# before; an empty ERROR-TEXT means no report at all.
expect() {
    status=$(cat "$dir/status")
    if [ "$status" != "$2" ]; then
        echo "FAILED $1: status $status, expected $2"; failed=1
    fi
    reports=$(grep -c '^Error (' "$dir/err")
    if [ -z "$3" ]; then
        if [ "$reports" != 0 ]; then echo "FAILED $1: unexpected report"; cat "$dir/err"; failed=1; fi
    elif [ "$reports" != 1 ] || ! grep -qF "$3" "$dir/err"; then
        echo "FAILED $1: expected one report [$3]"; cat "$dir/err"; failed=1
    fi
}

long='BEGIN { for (i = 0; i < 100000; i++) print i; }'

"$bin" "$long" > /dev/full 2> "$dir/err"; echo $? > "$dir/status"
expect "long output to /dev/full" 2 "Error (2070): Unable To Write File: stdout (No space left on device)"

# A short output fails only at the final flush.
"$bin" 'BEGIN { print "x"; }' > /dev/full 2> "$dir/err"; echo $? > "$dir/status"
expect "final flush to /dev/full" 2 "Error (2070): Unable To Write File: stdout (No space left on device)"

"$bin" --version > /dev/full 2> "$dir/err"; echo $? > "$dir/status"
expect "--version to /dev/full" 2 "Error (2070): Unable To Write File: stdout (No space left on device)"

for call in 'fprint("/dev/full", "x")' 'fprintf("/dev/full", "%s\n", "x")' \
            'fputc("x", "/dev/full")' 'append("/dev/full"); fprint("/dev/full", "x")'; do
    "$bin" "BEGIN { print \"kept\"; $call; }" > "$dir/out" 2> "$dir/err"; echo $? > "$dir/status"
    expect "$call" 2 "Error (2070): Unable To Write File: /dev/full (No space left on device)"
    if [ "$(cat "$dir/out")" != "kept" ]; then echo "FAILED $call: output before was lost"; failed=1; fi
done

# A device entry: the printer named by ORVEK_PRN.
ORVEK_PRN=/dev/full "$bin" 'BEGIN { fprint("stdprn", "x"); }' 2> "$dir/err"; echo $? > "$dir/status"
expect "stdprn on /dev/full" 2 "Error (2070): Unable To Write File: stdprn (No space left on device)"

# Standard output closed by the caller; a file opened meanwhile does not
# receive what was meant for standard output.
(cd "$dir" && "$bin" 'BEGIN { fprint("f.txt", "file"); print "meant for stdout"; }' >&- 2> "$dir/err"
 echo $? > "$dir/status")
expect "closed standard output" 2 "Error (2070): Unable To Write File: stdout (Bad file descriptor)"
if [ "$(cat "$dir/f.txt")" != "file" ]; then echo "FAILED closed stdout: f.txt holds [$(cat "$dir/f.txt")]"; failed=1; fi
"$bin" 'BEGIN { x = 1; }' >&- 2> "$dir/err"; echo $? > "$dir/status"
expect "closed standard output, nothing written" 0 ""

# The reader goes away: with SIGPIPE as it usually is, and ignored.
{ "$bin" "$long" 2> "$dir/err"; echo $? > "$dir/status"; } | head -1 > "$dir/out"
if [ "$(cat "$dir/out")" != 0 ]; then echo "FAILED head -1: output [$(cat "$dir/out")]"; failed=1; fi
if grep -q '^Error (' "$dir/err"; then echo "FAILED head -1: a report"; cat "$dir/err"; failed=1; fi
if [ "$(cat "$dir/status")" = 0 ]; then echo "FAILED head -1: status 0"; failed=1; fi
# (A run that never ends is stopped after 30 s where timeout(1) exists.)
limit=""; command -v timeout > /dev/null && limit="timeout 30"
(trap '' PIPE
 { $limit "$bin" 'BEGIN { while (1) print "y"; }' 2> "$dir/err"; echo $? > "$dir/status"; } | head -1 > "$dir/out")
expect "endless output, SIGPIPE ignored" 2 ""
if [ "$(cat "$dir/out")" != y ]; then echo "FAILED SIGPIPE ignored: output [$(cat "$dir/out")]"; failed=1; fi

[ $failed = 0 ] && echo "passed"
exit $failed
