#!/usr/bin/env bash
# Runs shellcheck over every shell script in scripts/ and tests/ (the project's own, tracked or
# new; files sourced by them are followed). Exits 1 when it reports anything. A check that is
# wrong for a line is disabled on that line, with the reason beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v shellcheck >/dev/null || { echo "check-shell: shellcheck not found (scripts/setup.sh)" >&2; exit 2; }
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- 'scripts/*.sh' 'tests/*.sh')
[ "${#files[@]}" -gt 0 ] || { echo "check-shell: no scripts found" >&2; exit 2; }
if shellcheck --external-sources --format=gcc "${files[@]}"; then
  echo "check-shell: ${#files[@]} scripts clean ($(shellcheck --version | sed -n 's/^version: //p'))"
else
  echo "check-shell: shellcheck reports the lines above" >&2
  exit 1
fi
