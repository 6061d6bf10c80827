#!/usr/bin/env bash
# Runs clang-tidy 14 with the repository's .clang-tidy over the project's own sources, as the
# Linux build compiles them, and fails on any finding. What is checked: every C++ file in
# BUILD_DIR's compile_commands.json (default build/linux: the payload engine, the platform layer
# with its common half and the headless, Qt and POSIX backends, the app, payloadtool, the tests
# and the benchmarks) and the project's headers they include. The Windows backend
# (platform/win32, the Wine driver) is not: it compiles only against mingw-w64's headers, which
# a Linux compile database does not describe.
#
#   scripts/check-tidy.sh            BUILD_DIR must be configured through a CMake preset (which
#                                    writes compile_commands.json); JOBS parallel runs
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=${BUILD_DIR:-build/linux}
jobs=${JOBS:-$(nproc)}
db=$build_dir/compile_commands.json

runner=${RUN_CLANG_TIDY:-run-clang-tidy-14}
tidy=${CLANG_TIDY:-clang-tidy-14}
for tool in "$runner" "$tidy" python3; do
  command -v "$tool" >/dev/null || { echo "check-tidy: $tool not found" >&2; exit 2; }
done
[ -f "$db" ] || { echo "check-tidy: no $db (configure with: cmake --preset linux)" >&2; exit 2; }

# The database's C++ sources under the source tree (not the generated assembler of the
# embedded payloads), each once, as anchored regular expressions for run-clang-tidy.
mapfile -t files < <(python3 - "$db" "$root" <<'PY'
import json, os, re, sys
db, root = sys.argv[1], sys.argv[2]
files = set()
for entry in json.load(open(db)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if path.endswith(".cpp") and not rel.startswith(("..", "build" + os.sep)):
        files.add(rel)
for f in sorted(files):
    print("^" + re.escape(os.path.join(root, f)) + "$")
PY
)
[ "${#files[@]}" -gt 0 ] || { echo "check-tidy: no sources in $db" >&2; exit 2; }

# Findings in the project's own headers count too; system, Qt and GoogleTest headers do not.
header_filter="^$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')/(bench|common|install|mainflow|payload|platform|resources|tests|tools)/"

status=0
"$runner" -clang-tidy-binary "$(command -v "$tidy")" -p "$build_dir" -j "$jobs" -quiet \
  -header-filter "$header_filter" "${files[@]}" || status=1
count=${#files[@]}
if [ "$status" -eq 0 ]; then
  echo "check-tidy: $count files, no findings"
else
  echo "check-tidy: findings above (in $count files)" >&2
fi
exit "$status"
