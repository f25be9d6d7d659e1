#!/bin/sh
# The build machine's script parser (quivex-script): every shipped script passes, and a mistake is
# refused with exit code 2 and one line naming the file, the line and the fault.
# Usage: script_parser_test.sh CHECKER SCRIPTS_DIR
set -u
checker="$1"
status=0
for f in "$2"/*.txt; do
    [ -e "$f" ] || continue
    if "$checker" "$f" >/dev/null; then echo "ok: $f"; else echo "FAIL: $f"; status=1; fi
done

bad="bad-script.txt"
printf '0 plug\n1 report buttons=Q\n' > "$bad"
err="$("$checker" "$bad" 2>&1 >/dev/null)"
rc=$?
rm -f "$bad"
expected="$bad:2: unknown button \"Q\""
if [ "$rc" = 2 ] && [ "$err" = "$expected" ]; then
    echo "ok: a bad script is refused: $err"
else
    echo "FAIL: a bad script gave exit $rc and '$err', not 2 and '$expected'"
    status=1
fi
exit "$status"
