#!/usr/bin/env bash
# The maker's kit (scripts/make-kit.sh): reproducible byte for byte, and complete.
#   - the kit built in this checkout (its build folders reused) and the payloadtools built again
#     from a fresh clone of the same commit at another path (make-kit.sh --tools-only: the
#     stubs' reproducibility is the release test's) are identical file for file;
#   - payloadtool.exe is the x86_64 build, payloadtool-x86.exe the i686 one;
#   - README.txt has a UTF-8 BOM and CRLF line ends, and speaks of what a maker asks;
#   - SHA256SUMS lists every other file of the kit, and `sha256sum -c` accepts them.
#
# Usage: tests/release/run_kit_test.sh
#   Needs the packages of scripts/setup.sh windows and a checkout without uncommitted changes (the
#   clone is of HEAD). Works in a temporary folder. Exit code 0 when every check passed.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/tests/checks.sh"

[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
  { echo "the checkout has uncommitted changes: the clone would not build the same sources" >&2; exit 2; }
work=$(mktemp -d /tmp/updater-kit.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "building the kit in $repo"
bash "$repo/scripts/make-kit.sh" --out "$work/kit" >"$work/kit.log" 2>&1 ||
  { sed 's/^/    | /' "$work/kit.log"; echo "FAIL make-kit.sh"; exit 1; }
clone="$work/another folder/of a longer name/clone"
git clone -q "$repo" "$clone" || exit 1
echo "building its payloadtools again in $clone"
bash "$clone/scripts/make-kit.sh" --tools-only --out "$work/kit-b" >"$work/kit-b.log" 2>&1 ||
  { sed 's/^/    | /' "$work/kit-b.log"; echo "FAIL make-kit.sh --tools-only in the clone"; exit 1; }

same() {  # same NAME: the file is the same in both kits; where not, the first bytes that differ
  cmp -s "$work/kit/$1" "$work/kit-b/$1" && return 0
  echo "    differs (offset, byte in each):"
  cmp -l "$work/kit/$1" "$work/kit-b/$1" | head -8 | sed 's/^/      /'
  return 1
}
for f in payloadtool.exe payloadtool-x86.exe payloadtool README.txt; do
  check "$f is the same from another clone at another path" same "$f"
done

machine() {  # machine FILE WANTED: the PE header's machine field, in hex
  local pe
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  [ "$(od -An -tx2 -j$((pe + 4)) -N2 "$1" | tr -d ' ')" = "$2" ] ||
    { echo "    machine $(od -An -tx2 -j$((pe + 4)) -N2 "$1")"; return 1; }
}
check "payloadtool.exe is x86_64" machine "$work/kit/payloadtool.exe" 8664
check "payloadtool-x86.exe is i686" machine "$work/kit/payloadtool-x86.exe" 014c

readme=$work/kit/README.txt
bom() { [ "$(head -c3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ]; }
crlf() { ! tail -c +4 "$readme" | grep -q $'[^\r]$' && [ "$(tail -c2 "$readme" | od -An -tx1 | tr -d ' ')" = 0d0a ]; }
check "README.txt starts with a UTF-8 BOM" bom
check "README.txt has CRLF line ends only" crlf
# What a maker asks, in both languages: each topic by a word of each part.
for topic in "certutil -hashfile" "PowerShell" "Developer Command Prompt" "updater-stub-x64.exe" \
  "--version" "Exit codes" "終了コード" "zk_data2.zvk" "空き容量" "payloadtool-x86.exe"; do
  check "README.txt speaks of $topic" grep -qF -- "$topic" "$readme"
done

listed() {  # every file but SHA256SUMS is listed, and each checks out
  local names
  names=$(cd "$work/kit" && ls | grep -vx SHA256SUMS | sort)
  [ "$names" = "$(sed 's/^[0-9a-f]*  //' "$work/kit/SHA256SUMS" | sort)" ] ||
    { echo "    files: $names"; echo "    listed: $(cat "$work/kit/SHA256SUMS")"; return 1; }
  (cd "$work/kit" && sha256sum -c --quiet SHA256SUMS)
}
check "SHA256SUMS covers every file of the kit" listed

echo "passed $passed, failed $failed"
[ "$failed" -eq 0 ]
