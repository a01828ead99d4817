#!/usr/bin/env bash
# The program as it ships holds none of the tests' stand-ins: no name of a variable that wakes
# one (those of tests/seams/test_seams.h, and the one that once replaced the release key) and
# none of their code, while the tests' build of the program holds them all, so that the search
# is known to find them where they are.
#
#   program_stand_ins_test.sh SEAMS_HEADER PROGRAM TEST_PROGRAM
set -euo pipefail
header=$1
program=$2
test_program=$3

mapfile -t names < <(grep -oE 'VANTORY_TEST_[A-Z_]+' "$header" | sort -u)
((${#names[@]} >= 3)) || {
  echo "found only ${#names[@]} variable names in $header" >&2
  exit 1
}
patterns=()
for name in "${names[@]}"; do
  patterns+=(-e "$name")
done
held() {
  grep -aoF "${patterns[@]}" -e install_test_seams -e VANTORY_TEST_UPDATER_PUBLIC_KEY "$1" |
    sort -u || true
}

status=0
in_program=$(held "$program")
if [[ -n $in_program ]]; then
  echo "$program holds what only the tests' build may hold:" >&2
  echo "$in_program" >&2
  status=1
fi
in_test_program=$(held "$test_program")
for name in "${names[@]}" install_test_seams; do
  grep -qxF "$name" <<<"$in_test_program" || {
    echo "$test_program does not hold $name: the search finds nothing" >&2
    status=1
  }
done
((status == 0)) && echo "$program holds none of: ${names[*]} install_test_seams"
exit "$status"
