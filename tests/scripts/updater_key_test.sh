#!/usr/bin/env bash
# The release key as the build reads it when it is configured (scripts/updater_key.cmake): a
# minisign public key file that `minisign -G` made configures and builds a program holding its
# text, no file a program holding none, and every other file ends the configure step with a
# message that says what is wrong with it.
#
#   updater_key_test.sh SOURCE_DIR CMAKE GENERATOR CXX_COMPILER
set -euo pipefail
source_dir=$1
cmake=$2
generator=$3
compiler=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $1" >&2
  failures=$((failures + 1))
}

keys="$work/keys"
mkdir -p "$keys"
minisign -G -W -f -p "$keys/good.pub" -s "$keys/good.key" >/dev/null
# The same key written on Windows.
sed 's/$/\r/' "$keys/good.pub" >"$keys/crlf.pub"
printf 'hello\n' >"$keys/release.bin"
minisign -S -s "$keys/good.key" -m "$keys/release.bin" -x "$keys/release.minisig" >/dev/null
key_line=$(sed -n 2p "$keys/good.pub")
# A key line one character short, as a key copied by hand may be.
printf 'untrusted comment: minisign public key CB54F2D27F01B45F\n%s\n' "${key_line:0:55}" \
  >"$keys/short.pub"
# A key line of the right length that is not an Ed25519 key.
printf 'untrusted comment: minisign public key\n%s\n' "AAAA${key_line:4}" >"$keys/other.pub"
printf '%s\n' "$key_line" >"$keys/bare.pub"
printf 'comment: minisign public key\n%s\n' "$key_line" >"$keys/comment.pub"
: >"$keys/empty.pub"

# Configures (and, when that passes, builds) the project with `file` as the key; prints the
# configure step's output, then the built program's output after a line "== key".
configure() {
  local file=$1 build="$work/build-$2"
  "$cmake" -S "$source_dir/tests/scripts/updater_key_project" -B "$build" -G "$generator" \
    -DCMAKE_CXX_COMPILER="$compiler" -DVANTORY_SOURCE_DIR="$source_dir" \
    -DVANTORY_UPDATER_PUBLIC_KEY_FILE="$file" 2>&1 || return 1
  "$cmake" --build "$build" >/dev/null 2>&1 || {
    echo "the build failed"
    return 2
  }
  echo "== key"
  "$build/print_key"
  echo "== end"
}

# Files that configure: the key the program holds is the file's text with plain line ends.
# Each case: its name, the key file, the file whose text the program must hold.
good_cases=(
  "good|$keys/good.pub|$keys/good.pub"
  "crlf|$keys/crlf.pub|$keys/good.pub"
  "none||/dev/null"
)
for entry in "${good_cases[@]}"; do
  IFS='|' read -r name file expected_file <<<"$entry"
  expected=$(cat "$expected_file")
  if ! output=$(configure "$file" "$name"); then
    fail "$name: the configure step or the build failed: $output"
    continue
  fi
  held=${output#*== key
}
  held=${held%== end}
  held=${held%
}
  [[ $output == *"== key"* && $held == "$expected" ]] ||
    fail "$name: the program holds \"$held\" instead of \"$expected\""
done

# Files that do not: each fails with the file's name and what is wrong with it.
bad_cases=(
  "missing|$keys/missing.pub|does not exist"
  "folder|$keys|is a folder"
  "empty|$keys/empty.pub|it has 0 lines where a key file has 2"
  "secret|$keys/good.key|holds a minisign secret key"
  "signature|$keys/release.minisig|it has 4 lines where a key file has 2"
  "bare key line|$keys/bare.pub|it has 1 lines where a key file has 2"
  "no untrusted comment|$keys/comment.pub|its first line is no untrusted comment"
  "short key line|$keys/short.pub|its key line has 55 characters"
  "not an Ed25519 key|$keys/other.pub|its key line is no Ed25519 key"
)
for entry in "${bad_cases[@]}"; do
  IFS='|' read -r name file message <<<"$entry"
  status=0
  output=$(configure "$file" "bad") || status=$?
  rm -rf "$work/build-bad"
  if [[ $status -ne 1 ]]; then
    fail "$name: the configure step passed (status $status): $output"
    continue
  fi
  # CMake wraps long messages: compare without the line breaks and indents.
  flat=$(tr -s ' \n' ' ' <<<"$output")
  [[ $flat == *"The updater public key file $file "* ]] || fail "$name: no file name in: $output"
  [[ $flat == *"$message"* ]] || fail "$name: \"$message\" is not in: $output"
done

if ((failures)); then
  exit 1
fi
echo "all key files answered as expected"
