#!/usr/bin/env bash
# Sets everything up and runs every test of the project:
#   1. the Linux build (updater on Qt, payloadtool, headless app tests, Qt backend tests,
#      the end-to-end run under Xvfb) with CTest;
#   2. the fuzz targets (clang, ASan + UBSan) for a short fixed time each, plus their seeds;
#   3. the whole CTest suite again on a build under AddressSanitizer and UBSan (preset asan);
#   4. both Windows builds, the check of the 32-bit executable, the Wine end-to-end runs, and
#      signing the i686 one with a key on a (software) token and a local time stamp;
#   5. a maker's release end to end, and the maker's kit built twice (from two clones);
# and checks the sources: clang-format (scripts/check-format.sh), shellcheck over the scripts
# (scripts/check-shell.sh) and clang-tidy (scripts/check-tidy.sh, on the Linux build's
# compile_commands.json, and on the i686 build's for the Windows backend).
# Every build here treats warnings as errors (UPDATER_WERROR, read by the presets).
# Exits non-zero when anything fails. FUZZ_SECONDS (default 30) sets each fuzz target's time.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
jobs="${JOBS:-$(nproc)}"
fuzz_seconds="${FUZZ_SECONDS:-30}"

passed=0
failed=0
failures=()
step() {  # step NAME COMMAND...: runs a step and counts it
  local name=$1; shift
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); failures+=("$name"); fi
  echo "=== $name: $((SECONDS - start)) s"
}

# Steps run side by side: background_step starts one as a job with its output kept in a log of
# its own; await_steps waits for them all, and as each ends prints its log whole and counts it as
# step does. The Wine suites spend most of their time waiting for windows, and each takes a Wine
# prefix and an Xvfb display of its own (tests/wine/wine_session.sh), so they can share the time.
bg_names=()
bg_pids=()
bg_logs=()
bg_starts=()
background_step() {  # background_step NAME COMMAND...
  local name=$1 log
  shift
  log=$(mktemp)
  echo "=== $name: started in the background"
  "$@" >"$log" 2>&1 &
  bg_names+=("$name")
  bg_pids+=($!)
  bg_logs+=("$log")
  bg_starts+=("$SECONDS")
}
await_steps() {
  local i status left=${#bg_pids[@]}
  local -A ended=()
  while ((left > 0)); do
    for i in "${!bg_pids[@]}"; do
      [[ -z ${ended[$i]:-} ]] && ! kill -0 "${bg_pids[$i]}" 2>/dev/null || continue
      wait "${bg_pids[$i]}"
      status=$?
      ended[$i]=1
      left=$((left - 1))
      echo "=== ${bg_names[$i]}"
      cat "${bg_logs[$i]}"
      rm -f "${bg_logs[$i]}"
      if [ "$status" -eq 0 ]; then
        passed=$((passed + 1))
      else
        failed=$((failed + 1))
        failures+=("${bg_names[$i]}")
      fi
      echo "=== ${bg_names[$i]}: $((SECONDS - bg_starts[i])) s (ran beside others)"
    done
    ((left > 0)) && sleep 1
  done
  bg_names=() bg_pids=() bg_logs=() bg_starts=()
}

# timed NAME COMMAND...: runs what is not a test (setting up, a build) and says how long it took.
timed() {
  local name=$1 start=$SECONDS status
  shift
  "$@"
  status=$?
  echo "=== $name: $((SECONDS - start)) s"
  return "$status"
}

# Fuzzes TARGET for fuzz_seconds from its SEEDS folder (when it has one) into a corpus of its own.
fuzz_for() {  # fuzz_for TARGET [SEEDS]
  local work status
  work=$(mktemp -d)
  "$1" -max_total_time="$fuzz_seconds" -max_len=4096 "$work" ${2:+"$2"}
  status=$?
  rm -rf "$work"
  return "$status"
}

# Runs a GoogleTest executable as one shard per core (each shard's output printed once it ends):
# the sanitized decoder tests are long and single-threaded.
sharded() {
  local shards=$jobs status=0 i logs pids=()
  logs=$(mktemp -d)
  for ((i = 0; i < shards; i++)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i "$@" >"$logs/$i" 2>&1 &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i" || status=1; done
  for ((i = 0; i < shards; i++)); do tail -n 3 "$logs/$i"; done
  [ "$status" -eq 0 ] || cat "$logs"/*
  rm -rf "$logs"
  return "$status"
}

timed "setup: scripts/setup.sh all" bash scripts/setup.sh all || exit 1
export UPDATER_WERROR=ON

# The tests make their game folders under TMPDIR and flush and sync them thousands of times (the
# commit tables alone take minutes of fsync on a disk, seconds in memory). No test can observe
# real durability (the power-cut tests model it themselves), so a RAM-backed folder serves them
# all; taken only when there is room to spare, as the larger updates write a few GiB.
if [ -z "${TMPDIR:-}" ] && [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] &&
   [ "$(df -k --output=avail /dev/shm 2>/dev/null | tail -1)" -ge $((8 * 1024 * 1024)) ]; then
  # Open to all as /tmp is: some tests drop to an unprivileged user inside it.
  TMPDIR=$(mktemp -d /dev/shm/updater-tests.XXXXXX) && chmod 1777 "$TMPDIR" && export TMPDIR &&
    trap 'rm -rf "$TMPDIR"' EXIT
  echo "temporary files in $TMPDIR"
fi

step "sources: clang-format" bash scripts/check-format.sh
step "sources: shellcheck" bash scripts/check-shell.sh
step "scripts: run.sh gives the user's record back" bash tests/scripts/run_record_test.sh
step "scripts: concurrent runs never share an Xvfb display" bash tests/scripts/xvfb_display_test.sh

# The Linux and sanitizer builds with line tables only (-g1): what the tests' and the
# sanitizers' stack traces need. Full debug information made the test files' compiles about a
# third slower, and these two builds are most of the run's time.
line_tables=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
             -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

# 1. Linux
cmake --preset linux "${line_tables[@]}" >/dev/null || exit 1
timed "build: linux" cmake --build --preset linux -j "$jobs" || exit 1
step "linux: ctest" ctest --preset linux -j "$jobs"
step "sources: clang-tidy" env JOBS="$jobs" bash scripts/check-tidy.sh

# 2. Fuzzing and the sanitized decoder tests
if [ -f tests/fuzz/CMakeLists.txt ]; then
  if cmake --preset fuzz >/dev/null &&
     timed "build: fuzz" cmake --build --preset fuzz -j "$jobs" --target fuzz_decode fuzz_roundtrip fuzz_exe_payloads fuzz_authenticode_signer \
       fuzz_version_resource fuzz_commit_record fuzz_ini \
       decoder_tests_asan; then
    step "fuzz: decoder tests under ASan and UBSan" sharded build/fuzz/tests/fuzz/decoder_tests_asan
    # Each fuzzer is one process: as many at a time as there are cores.
    for name in fuzz_decode fuzz_roundtrip fuzz_exe_payloads fuzz_authenticode_signer \
      fuzz_version_resource fuzz_commit_record fuzz_ini; do
      target=build/fuzz/tests/fuzz/$name
      seeds="tests/fuzz/corpus_${name#fuzz_}"
      [ -d "$seeds" ] || seeds=""
      [ -z "$seeds" ] || step "fuzz: $name replays its seeds" "$target" -runs=0 "$seeds"
      background_step "fuzz: $name for ${fuzz_seconds}s" fuzz_for "$target" ${seeds:+"$seeds"}
      ((${#bg_pids[@]} < jobs)) || await_steps
    done
    await_steps
    # Outputs past 2 MiB, through the decoder's flush (kept apart: each run costs milliseconds).
    step "fuzz: fuzz_decode replays its flush seeds" build/fuzz/tests/fuzz/fuzz_decode -runs=0 \
      tests/fuzz/corpus_flush
  else
    failed=$((failed + 1)); failures+=("fuzz: build")
  fi
fi

# 3. Every test again with the program built under the sanitizers, but the decoder's: the same
# tests ran under ASan and UBSan in step 2 (decoder_tests_asan), and they are the slowest there are
# under the sanitizers.
if cmake --preset asan "${line_tables[@]}" >/dev/null && timed "build: asan" cmake --build --preset asan -j "$jobs"; then
  step "asan: ctest under ASan and UBSan" ctest --preset asan -j "$jobs"
else
  failed=$((failed + 1)); failures+=("asan: build")
fi

# 4. Windows: both executables (packed by the Linux build's payloadtool), checked as PE files,
# and both run end to end under Wine: the i686 one (the shipping build) through 32-bit Wine on
# qemu-user, driven by the x86_64 wine_driver.exe (a third faster than the i686 one there).
if UPDATER_HOST_PAYLOADTOOL="$root/build/linux/tools/payloadtool" JOBS="$jobs" \
   timed "build: windows" bash scripts/build-windows.sh; then
  step "sources: clang-tidy, Windows backend" env BUILD_DIR=build/win32 \
    TIDY_DIRS="platform/win32 tests/wine" JOBS="$jobs" bash scripts/check-tidy.sh
  step "windows: i686 executable" bash tests/wine/check_pe.sh build/win32/updater.exe i386
  step "windows: x86_64 executable" bash tests/wine/check_pe.sh build/win64/updater.exe x86-64
  step "windows: no DLL from the i686 updater's folder" env WINE_DRIVER=build/win64/wine_driver.exe \
    bash tests/wine/planted_dll_test.sh build/win32/updater.exe
  step "windows: no DLL from the x86_64 updater's folder" bash tests/wine/planted_dll_test.sh \
    build/win64/updater.exe
  # The Wine end-to-end suites and the layout test side by side; the busy-window tests after
  # them, on their own, as they time the window's answers; then the other Wine suites beside the
  # maker's release, which builds while they wait for their windows.
  background_step "windows: Wine end-to-end, i686" env WINE_DRIVER=build/win64/wine_driver.exe \
    bash tests/wine/run_wine_tests.sh build/win32/updater.exe build/artifacts/wine-i686
  background_step "windows: Wine end-to-end, x86_64" bash tests/wine/run_wine_tests.sh \
    build/win64/updater.exe build/artifacts/wine
  background_step "windows: windows laid out at 96, 120, 144 and 192 DPI under Wine, x86_64" \
    bash tests/wine/dpi_layout_test.sh build/win64/updater.exe build/artifacts/wine/dpi
  # Builds while the suites above wait for their windows.
  background_step "release: the maker's kit, reproducible and complete" \
    bash tests/release/run_kit_test.sh
  # Not timed: the file layer's checks (both architectures at once) share the time too.
  background_step "windows: file layer under Wine" env WINEPREFIX="$root/build/wine-files-prefix" \
    WINEDLLOVERRIDES="mscoree,mshtml=" sh tests/extract/wine/run_files_win32_check.sh build/wine-files
  await_steps
  step "windows: window alive during the update under Wine, i686" \
    env WINE_DRIVER=build/win64/wine_driver.exe bash tests/wine/busy_window_test.sh \
    build/win32/updater_busy.exe build/artifacts/wine-i686/busy
  step "windows: window alive during the update under Wine, x86_64" \
    bash tests/wine/busy_window_test.sh build/win64/updater_busy.exe build/artifacts/wine/busy
  step "windows: i686 payloadtool.exe" bash tests/wine/check_pe.sh build/win32/payloadtool.exe \
    i386 --tool
  background_step "windows: updater made from the stub, Wine end-to-end, x86_64" \
    bash tests/wine/made_updater_test.sh build/win64/updater-stub.exe x86-64 build/made/win64
  background_step "windows: payloadtool.exe under Wine, same updater as Linux, Wine end-to-end, i686" \
    env WINE_DRIVER=build/win64/wine_driver.exe bash tests/wine/payloadtool_exe_test.sh \
    build/win32/payloadtool.exe build/win32/updater-stub.exe build/made/payloadtool-win32
  background_step "windows: signing with a token and a time stamp" \
    bash tests/release/run_signing_test.sh build/win32/updater.exe
else
  failed=$((failed + 1)); failures+=("windows: build")
fi

# 5. A maker's release: make-updater.sh end to end (signed, checked, run under Wine, rebuilt).
background_step "release: make-updater end to end" bash tests/release/run_release_test.sh
await_steps

echo
for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "whole run: $SECONDS s"
echo "steps: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
