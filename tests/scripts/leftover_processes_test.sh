#!/usr/bin/env bash
# The end-of-run check of scripts/test: quiet and successful when a run left nothing, failing
# with the leftover named (and ended) when a test leaves a process behind on purpose.
set -uo pipefail
check=${1:?usage: leftover_processes_test.sh PATH_TO_LEFTOVER_PROCESSES}
mark="leftover-check-$$-$RANDOM"
leak=
trap '[[ -n $leak ]] && kill -KILL "$leak" 2>/dev/null' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A finished child of the run is no leftover, nor is the checker's own caller, which carries
# the mark as well.
VANTORY_TEST_RUN=$mark true
out=$(VANTORY_TEST_RUN=$mark "$check" "$mark" 0 2>&1) || fail "nothing was left, yet: $out"
[[ -z $out ]] || fail "a clean run printed: $out"

# A daemon detached from the run (its own session, as a bus daemon's would be) and left running.
VANTORY_TEST_RUN=$mark setsid sleep 300 </dev/null >/dev/null 2>&1 &
leak=$!
disown "$leak"
for _ in $(seq 50); do
  tr '\0' '\n' <"/proc/$leak/environ" 2>/dev/null | grep -qx "VANTORY_TEST_RUN=$mark" && break
  sleep 0.1
done
# Another run's process is not this run's leftover.
VANTORY_TEST_RUN=other-$mark setsid sleep 300 </dev/null >/dev/null 2>&1 &
other=$!
disown "$other"
trap 'kill -KILL $leak $other 2>/dev/null' EXIT

out=$("$check" "$mark" 0 2>&1) && fail "a process was left, yet the check passed"
[[ $out == *"$leak sleep 300"* ]] || fail "the leftover is not named: $out"
[[ $out != *"$other "* ]] || fail "another run's process was named: $out"
for _ in $(seq 50); do
  kill -0 "$leak" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$leak" 2>/dev/null && fail "the leftover still runs"
kill -0 "$other" 2>/dev/null || fail "another run's process was ended"
out=$("$check" "$mark" 0 2>&1) || fail "after the leftover ended, the check still fails: $out"
echo "ok"
