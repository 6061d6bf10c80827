#!/usr/bin/env bash
# Checks that every tracked C and C++ file is formatted as .clang-format says (clang-format 14;
# other versions format some constructs differently). Lists each file that differs, with the
# first differences clang-format reports, and exits 1 when there is any.
#   scripts/check-format.sh          check
#   scripts/check-format.sh --fix    reformat those files in place
# CLANG_FORMAT picks another binary (default: clang-format-14, else clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${CLANG_FORMAT:-}
if [ -z "$tool" ]; then
  if command -v clang-format-14 >/dev/null; then tool=clang-format-14; else tool=clang-format; fi
fi
command -v "$tool" >/dev/null || { echo "check-format: $tool not found" >&2; exit 2; }

# The project's own sources: everything tracked is ours (no generated or third-party code).
mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp')
[ "${#files[@]}" -gt 0 ] || { echo "check-format: no sources found" >&2; exit 2; }

if [ "${1:-}" = --fix ]; then
  exec "$tool" -i --style=file "${files[@]}"
fi

# One run over all files; each difference is reported as "FILE:LINE:COL: error: ...".
report=$("$tool" --dry-run -Werror --style=file "${files[@]}" 2>&1) && status=0 || status=$?
if [ "$status" -eq 0 ]; then
  echo "check-format: ${#files[@]} files formatted ($("$tool" --version))"
  exit 0
fi
mapfile -t drifted < <(printf '%s\n' "$report" | grep -oE '^[^:]+:[0-9]+:[0-9]+: error' |
                       cut -d: -f1 | sort -u)
[ "${#drifted[@]}" -gt 0 ] || { printf '%s\n' "$report" >&2; exit 1; }  # a failure of its own
# The first difference of each file, so that a CI log shows what is wrong.
for f in "${drifted[@]}"; do
  printf '%s\n' "$report" | grep -m 1 -A 2 -F "$f:" || true
done
printf 'check-format: not formatted: %s\n' "${drifted[@]}"
echo "check-format: ${#drifted[@]} of ${#files[@]} files differ; 'bash scripts/check-format.sh --fix' reformats them"
exit 1
