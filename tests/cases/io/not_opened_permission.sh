#!/bin/sh
# A file that exists but may not be read, and an output file in a folder
# without write permission: error 2000 names the file with the system's
# reason. Permissions do not hold for the superuser, so the case cannot run
# as root.
#   usage: not_opened_permission.sh path/to/orvek
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
if [ "$(id -u)" = 0 ]; then
    echo "skipped: running as root, for whom every file is readable and writable"
    exit 77
fi
dir=$(mktemp -d)
trap 'chmod -R u+rwx "$dir"; rm -rf "$dir"' EXIT
cd "$dir" || exit 1
echo secret > unreadable
chmod 000 unreadable
mkdir ro
chmod 555 ro
failed=0
"$bin" '{ print; }' unreadable 2> err; status=$?
if [ $status != 2 ] || ! grep -qxF 'Error (2000): File Not Found: unreadable (Permission denied)' err; then
    echo "FAILED unreadable input: status $status"; cat err; failed=1
fi
"$bin" 'BEGIN { fprint("ro/out.txt", "x"); }' 2> err; status=$?
if [ $status != 2 ] || ! grep -qxF 'Error (2000): File Not Found: ro/out.txt (Permission denied)' err; then
    echo "FAILED output in a read-only folder: status $status"; cat err; failed=1
fi
[ $failed = 0 ] && echo "passed"
exit $failed
