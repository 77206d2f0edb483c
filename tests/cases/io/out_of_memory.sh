#!/bin/sh
# Running out of memory ends the run with "Unable To Allocate Memory" and
# status 6 through the ordinary error path: the output written before is
# flushed and kept, nothing aborts. Also inside an execute that recovers.
#   usage: out_of_memory.sh path/to/orvek
bin="$1"
limit=300000  # kilobytes of address space
if ! (ulimit -v $limit 2> /dev/null && "$bin" 'BEGIN { print "ok"; }' 2> /dev/null) | grep -qx ok; then
    echo "skipped: the program cannot start under a ${limit} KB address-space limit here" \
         "(a sanitizer build reserves far more address space than that)"
    exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
for grow in 'for (i = 0; i < 100000000; i++) a[i] = "x" i;' \
            'for (i = 0; i < 100000000; i++) a["k" i] = 1;' \
            'execute("for (i = 0; i < 100000000; i++) a[i] = \"x\" i;", 0, 1);' \
            's = "x"; for (i = 0; i < 100; i++) { t[i] = s; s = s s; }'; do
    (ulimit -v $limit
     "$bin" "BEGIN { for (j = 0; j < 1000; j++) print \"line\", j; $grow print \"not reached\"; }" \
         > "$dir/out" 2> "$dir/err"; echo $? > "$dir/status")
    if [ "$(cat "$dir/status")" != 6 ]; then
        echo "FAILED [$grow]: status $(cat "$dir/status"), expected 6"; failed=1
    fi
    if ! grep -Eq '^Error \(60[01]0\): Unable To Allocate Memory$' "$dir/err" ||
       grep -q 'terminate' "$dir/err"; then
        echo "FAILED [$grow]: standard error:"; cat "$dir/err"; failed=1
    fi
    if [ "$(wc -l < "$dir/out")" -ne 1000 ] || [ "$(tail -1 "$dir/out")" != "line 999" ]; then
        echo "FAILED [$grow]: the 1000 lines written first were not kept"; failed=1
    fi
done
[ $failed = 0 ] && echo "passed"
exit $failed
