#!/bin/sh
# The usage text names every option the command line accepts and ends with
# one newline, whether asked for (--help, status 0), printed for a command
# line without arguments (status 1) or for one without utility text
# (standard error, status 1).
#   usage: help_text.sh path/to/orvek
bin="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

"$bin" --help > "$dir/help" 2>/dev/null || fail "--help ended with status $?"
"$bin" > "$dir/bare" 2>/dev/null
[ $? -eq 1 ] || fail "no arguments: status is not 1"
"$bin" -v a=1 2> "$dir/nothing" > /dev/null
[ $? -eq 1 ] || fail "no utility text: status is not 1"

for option in ffilen Fc vvar=value Wd Wwfilen '--  ' --lint --help --version; do
    grep -q -e "^   $option" "$dir/help" || fail "--help does not list $option"
done
for f in help bare nothing; do
    [ "$(tail -c 1 "$dir/$f" | od -An -c | tr -d ' ')" = '\n' ] ||
        fail "$f: the text does not end with a newline"
    [ -n "$(tail -n 1 "$dir/$f")" ] || fail "$f: the text ends with a blank line"
done
# The three are the same text (after the banner of the first two).
tail -n +3 "$dir/help" > "$dir/help.text"
tail -n +3 "$dir/bare" | cmp -s - "$dir/help.text" || fail "no arguments: another text"
grep -v -e '^Orvek Version ' -e '^Last Update ' "$dir/nothing" | cmp -s - "$dir/help.text" ||
    fail "no utility text: another text"
echo "passed"
