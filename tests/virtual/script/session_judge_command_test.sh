#!/bin/sh
# The build machine's session judge as the demo runs it: a clean log passes,
# a fault is a line naming it, a log of something else is a setup problem, a
# cut last line is named (but waits for its end in a log still growing), the
# rows say what each report was and what was written for it, and bad
# arguments are refused; each with its exit status and the line it prints.
# Usage: session_judge_command_test.sh JUDGE
set -u
judge="$1"
status=0
tab="$(printf '\t')"

# A press answered by its vibration report, then Stop at 1900 ms.
session() {
    printf '100\tload\tmodule=hidapi.dll\tpath=Z:\\demo\\hidapi.dll\n'
    printf '500\thid_open\tresult=ok\tdev=1\n'
    printf '1000\tplay\tevent=report\treport=00 00 00 00 00 00 00 00 ff 00 01 00 00 00 00 00\n'
    printf '1001\thid_read\tdev=1\tresult=16\treport=00 00 00 00 00 00 00 00 ff 00 01 00 00 00 00 00\n'
    printf '1002\thid_write\tdev=1\tresult=17\treport=00 03 aa 00 ff ff %s 00 00 00 00 00 00 00 00 00 00\n' "$1"
    printf '2000\thid_close\tdev=1\n'
    printf '2001\thid_exit\n'
}

# expect NAME EXIT_STATUS LINE_START [JUDGE ARGUMENTS...]: the judge's exit
# status, and a line of its output that starts with LINE_START.
expect() {
    name="$1" want="$2" line="$3"
    shift 3
    out="$("$judge" "$@" 2>&1)"
    rc=$?
    if [ "$rc" = "$want" ] && printf '%s\n' "$out" | grep -q "^$line"; then
        echo "ok: $name"
    else
        echo "FAIL: $name: exit $rc (expected $want), no line \"$line\" in:"
        printf '%s\n' "$out" | sed 's/^/    /'
        status=1
    fi
}

session 0a > clean.log
expect "a clean session" 0 "verdict  ok" clean.log --stop 1900
session 0b > fault.log
expect "a fault is named" 1 "fault    write-bytes  " fault.log --stop 1900
expect "and so is the verdict" 1 "verdict  faults" fault.log --stop 1900
session 0a | grep -v "${tab}load${tab}" > other.log
expect "a log of something else" 3 "verdict  setup" other.log --stop 1900
{ session 0a; printf '2002\thid_op'; } > cut.log
expect "a cut last line" 1 "fault    unreadable-line" cut.log --stop 1900
expect "a last line still being written" 0 "verdict  ok" cut.log --growing
expect "a report's row" 0 "report   line=4 ms=1001.000 dev=1 lt=255 rt=0 buttons=A held=1 asks=170/0/255 wrote=170/0/255 " \
    clean.log --rows --stop 1900
expect "what was written, even when wrong" 1 "write    line=5 ms=1002.000 dev=1 levels=170/0/255 burst=0" \
    fault.log --stop 1900 --rows
expect "the device's open stretch" 0 "hidopen  from=500.000 to=2000.000 dev=1" clean.log --stop 1900 --rows
expect "no log" 2 "usage:"
expect "a bad argument" 2 "quivex-session-judge: bad argument" clean.log --stop soon
expect "a log that is not there" 2 "missing.log: cannot be read" missing.log
rm -f clean.log fault.log other.log cut.log
exit "$status"
