#!/usr/bin/env bash
# Runs clang-tidy 14 with the repository's .clang-tidy over the project's own sources, as a build
# compiles them, and fails on any finding. What is checked: every C++ file in BUILD_DIR's
# compile_commands.json (default build/linux: the payload engine, the platform layer with its
# common half and the headless, Qt and POSIX backends, the app, payloadtool, the tests and the
# benchmarks) and the project's headers they include; with TIDY_DIRS (folders, blank
# separated), only the files under those.
#
# The Windows backend: BUILD_DIR=build/win32 TIDY_DIRS="platform/win32 tests/wine" (the win32
# preset, configured; nothing needs to be built). Its database names mingw-w64's g++, which
# clang-tidy cannot take as it is: it is told the target (i686-w64-mingw32, from the compiler's
# name) and the folders of that compiler's C++ library headers (asked of the compiler), and
# brings its own compiler headers. The rest of that database is the Linux build's code again.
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
mapfile -t files < <(python3 - "$db" "$root" "${TIDY_DIRS:-}" <<'PY'
import json, os, re, sys
db, root, dirs = sys.argv[1], sys.argv[2], sys.argv[3].split()
files = set()
for entry in json.load(open(db)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if path.endswith(".cpp") and not rel.startswith(("..", "build" + os.sep)):
        if not dirs or any(rel.startswith(d.rstrip("/") + os.sep) for d in dirs):
            files.add(rel)
for f in sorted(files):
    print("^" + re.escape(os.path.join(root, f)) + "$")
PY
)
[ "${#files[@]}" -gt 0 ] || { echo "check-tidy: no sources in $db" >&2; exit 2; }

# A database for mingw-w64 (the Windows presets): the target and the C++ library's headers.
extra_args=()
compiler=$(python3 -c 'import json, sys; e = json.load(open(sys.argv[1]))[0]
print((e.get("command") or " ".join(e["arguments"])).split()[0])' "$db")
case "$(basename "$compiler")" in
  *-w64-mingw32-*)
    triple=$(basename "$compiler" | sed 's/-g++.*//; s/-c++.*//')
    extra_args+=(-extra-arg=--target="$triple" -extra-arg=-nostdinc++)
    while read -r dir; do
      extra_args+=(-extra-arg=-isystem"$dir")
    done < <("$compiler" -std=c++20 -E -x c++ - -v </dev/null 2>&1 | sed -n 's|^ \(/.*/include/c++.*\)$|\1|p')
    [ "${#extra_args[@]}" -gt 2 ] || { echo "check-tidy: no C++ headers from $compiler" >&2; exit 2; }
    ;;
esac

# Findings in the project's own headers count too; system, Qt and GoogleTest headers do not.
header_filter="^$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')/(bench|common|install|mainflow|payload|platform|resources|tests|tools)/"

status=0
"$runner" -clang-tidy-binary "$(command -v "$tidy")" -p "$build_dir" -j "$jobs" -quiet \
  "${extra_args[@]}" -header-filter "$header_filter" "${files[@]}" || status=1
count=${#files[@]}
if [ "$status" -eq 0 ]; then
  echo "check-tidy: $count files, no findings"
else
  echo "check-tidy: findings above (in $count files)" >&2
fi
exit "$status"
