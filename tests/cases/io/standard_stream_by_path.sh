#!/bin/sh
# Output to a path that names the file or pipe standard output or standard
# error goes to ("/dev/stdout", "/dev/stderr", or a redirected file itself)
# continues that stream: the file is not truncated, and lines written
# through the name and through print stay in the order they were written.
#   usage: standard_stream_by_path.sh path/to/orvek
bin="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
expect() {
    if [ "$(cat "$1")" != "$2" ]; then
        echo "FAILED: $3: [$(cat "$1")]"
        failed=1
    fi
}

"$bin" 'BEGIN { print "one"; fprint("/dev/stdout", "two"); print "three"; fprintf("/dev/stdout", "%s\n", "four"); print "five"; }' \
    > "$dir/out" 2>/dev/null
expect "$dir/out" "$(printf 'one\ntwo\nthree\nfour\nfive')" "/dev/stdout"
"$bin" 'BEGIN { print "one"; fprint("/dev/stdout", "two"); print "three"; fprintf("/dev/stdout", "%s\n", "four"); print "five"; }' \
    2>/dev/null | cat > "$dir/out"
expect "$dir/out" "$(printf 'one\ntwo\nthree\nfour\nfive')" "/dev/stdout on a pipe"

"$bin" 'BEGIN { fprint("stderr", "first"); fprint("/dev/stderr", "second"); print "out"; fprint("stderr", "third"); }' \
    > "$dir/out" 2> "$dir/err"
grep -av '^Orvek Version\|^Last Update' "$dir/err" > "$dir/err.lines"
expect "$dir/err.lines" "$(printf 'first\nsecond\nthird')" "/dev/stderr"
expect "$dir/out" "out" "standard output beside /dev/stderr"

# The file standard output goes to, named as itself, and named for appending.
"$bin" 'BEGIN { print "a"; fprint(ARGV[1], "b"); print "c"; }' "$dir/same" > "$dir/same" 2>/dev/null
expect "$dir/same" "$(printf 'a\nb\nc')" "the redirected file by name"
"$bin" 'BEGIN { print "a"; append("/dev/stdout"); fprint("/dev/stdout", "b"); print "c"; }' > "$dir/app" 2>/dev/null
expect "$dir/app" "$(printf 'a\nb\nc')" "append to /dev/stdout"

# Another file is still opened, and truncated, as before.
printf 'old\n' > "$dir/other"
"$bin" 'BEGIN { fprint(ARGV[1], "new"); print "x"; }' "$dir/other" > "$dir/out" 2>/dev/null
expect "$dir/other" "new" "another file"
[ $failed -eq 0 ] && echo "passed"
exit $failed
