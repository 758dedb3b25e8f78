#!/usr/bin/env bash
# Runs the host harness on a stream that must fail, and passes when the run fails as a user
# must see it fail: exit status 1, the reason in its output, the tone played no longer than
# the run may take, and no stream started but the one.
# Usage: expect-failed-run.sh LONGEST-PLAY-SECONDS REASON-REGEX COMMAND...
set -uo pipefail
longest="$1"
reason="$2"
shift 2

output="$("$@" 2>&1)"
status=$?
printf '%s\n' "$output"
echo "----"

failed=0
fail() {
    echo "expected: $1"
    failed=1
}

[ "$status" -eq 1 ] || fail "exit status 1 (failed checks), not $status"
grep -Eq -- "$reason" <<<"$output" || fail "a line matching: $reason"

# The failure of old: a run kept playing for 30 s more, waiting for audio that never came.
played="$(sed -n 's/^Pass-through: [0-9]* blocks in \([0-9.]*\) s,.*/\1/p' <<<"$output")"
if [ -z "$played" ]; then
    fail "the pass-through line with the time the tone played"
elif ! awk -v played="$played" -v limit="$longest" 'BEGIN { exit !(played <= limit) }'; then
    fail "the tone played at most $longest s, not $played s"
fi

starts="$(grep -c '^\[Tonwick\] Editor: starting stream' <<<"$output")"
[ "$starts" -eq 1 ] || fail "one stream started, not $starts"

[ "$failed" -eq 0 ] && echo "The run failed as it should."
exit "$failed"
