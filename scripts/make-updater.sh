#!/usr/bin/env bash
# Makes a game's updater in one step: the two corrected archives in, a checked (and, when asked,
# signed) updater.exe and a manifest text out.
#
#   scripts/make-updater.sh --dat2 FILE --ogg2 FILE [--out DIR] [--version X.Y.Z]
#                           [--sign PFX | --pkcs11-module LIB --key-uri URI [--cert FILE]]
#                           [--pass-file FILE] [--timestamp URL [--timestamp-ca FILE]] [--linux]
#
# It installs what the build needs (scripts/setup.sh windows; --no-setup skips that), builds
# payloadtool and the i686 updater stub (once: later runs reuse them), makes updater.exe from the
# stub and both files with `payloadtool make-updater` (and with --linux builds the Linux updater
# with them embedded) in a build folder of its own, reads the payloads back out of each executable
# with `payloadtool inspect --json` and compares them with the input files, signs updater.exe with
# osslsigncode when asked (scripts/lib/signing.sh: a PFX or a key on a PKCS#11 token, with an
# RFC 3161 time stamp when asked), and writes the executables and MANIFEST.txt into the output folder.
# The output folder gets everything or nothing: the files are made in a staging folder beside
# their place and moved in only when all of them are complete and checked.
#
# The same sources and input files give a byte-identical updater.exe (and Linux updater): the
# build writes no time stamps, and SOURCE_DATE_EPOCH (default: the time of the sources' last
# commit) stands for "now" wherever a compiler asks.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
me=make-updater.sh
. "$repo/scripts/lib/signing.sh"
# The format stores the decoded length as a signed 32-bit number.
max_payload=2147483647

usage() {
  cat <<'EOF'
usage: scripts/make-updater.sh --dat2 FILE --ogg2 FILE [options]

  --dat2 FILE        the corrected zk_data2.zvk (payload DAT2)
  --ogg2 FILE        the corrected zk_ogg2.zvk (payload OGG2)
                     Each may be from 1 to 2147483647 bytes.
  --allow-empty      an empty --dat2 or --ogg2 is meant: the updater then makes every
                     customer's file of that name empty (refused without this option)
  --out DIR          the output folder (default: ./updater-release); it receives updater.exe,
                     with --linux the Linux executable `updater`, and MANIFEST.txt
  --version X.Y.Z    the patch's version, in updater.exe's version resource (file and product
                     version X.Y.Z.0) and in the manifest (default: 1.0.0)
  --sign PFX         sign updater.exe (Authenticode, SHA-256) with the certificate and key of
                     the PKCS#12 file PFX
  --pkcs11-module LIB
                     sign with a key on a PKCS#11 token or HSM instead: LIB is the token's
                     PKCS#11 library (e.g. /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so)
  --key-uri URI      the private key on the token, as a PKCS#11 URI, e.g.
                     'pkcs11:token=My%20Token;object=codesign;type=private'
  --cert FILE        the signing certificate (PEM, followed by its intermediate certificates,
                     if any; or DER); default: the token's certificate of the same name
  --pass-file FILE   the PFX's password or the token's PIN is the first line of FILE (a file only
                     you can read, or a pipe: --pass-file <(printenv TOKEN_PIN)); without it, it
                     is asked for on the terminal (a PFX without a password needs none)
  --timestamp URL    add an RFC 3161 time stamp from the time-stamp server URL (your certificate
                     authority names one), so that the signature stays valid after the
                     certificate expires
  --timestamp-ca FILE
                     a certificate authority for checking the time stamp, when the system's
                     certificate store does not hold the server's
  --linux            build the Linux updater as well
  --build-dir DIR    where to build (default: build/release in the source tree); reused by the
                     next run, so a second run builds only what changed
  --no-setup         do not install packages (scripts/setup.sh windows); they are there already
EOF
}

fail() { echo "$me: $*" >&2; exit 1; }
bad_usage() { echo "$me: $*" >&2; echo "run '$me --help' for the options" >&2; exit 2; }
say() { echo "==> $*"; }

dat2="" ogg2="" out="updater-release" version="1.0.0" linux=0 setup=1 allow_empty=()
build_root="$repo/build/release"
while (($#)); do
  case "$1" in
    --dat2 | --ogg2 | --out | --version | --build-dir | --sign | --pkcs11-module | --key-uri | \
      --cert | --pass-file | --timestamp | --timestamp-ca)
      (($# >= 2)) || bad_usage "$1 needs a value"
      case "$1" in
        --dat2) dat2=$2 ;;
        --ogg2) ogg2=$2 ;;
        --out) out=$2 ;;
        --version) version=$2 ;;
        --build-dir) build_root=$2 ;;
        *) sign_take_option "$1" "$2" ;;
      esac
      shift 2 ;;
    --linux) linux=1; shift ;;
    --allow-empty) allow_empty=(--allow-empty); shift ;;
    --no-setup) setup=0; shift ;;
    -h | --help) usage; exit 0 ;;
    *) bad_usage "unknown argument '$1'" ;;
  esac
done
[ -n "$dat2" ] || bad_usage "--dat2 FILE is required"
[ -n "$ogg2" ] || bad_usage "--ogg2 FILE is required"
problem=$(sign_options_error)
[ -z "$problem" ] || bad_usage "$problem"
[[ "$version" =~ ^(0|[1-9][0-9]{0,4})\.(0|[1-9][0-9]{0,4})\.(0|[1-9][0-9]{0,4})$ ]] &&
  ((BASH_REMATCH[1] <= 65535 && BASH_REMATCH[2] <= 65535 && BASH_REMATCH[3] <= 65535)) ||
  bad_usage "--version '$version' is not X.Y.Z (three numbers from 0 to 65535, no leading zeros)"

# A file we are to read: there, a regular file, and readable.
readable_file() {  # readable_file WHAT PATH
  [ -e "$2" ] || fail "$1 '$2' does not exist"
  [ -f "$2" ] || fail "$1 '$2' is not a regular file"
  { : <"$2"; } 2>/dev/null || fail "$1 '$2' cannot be read (permissions?)"
}
for pair in "dat2:zk_data2.zvk:$dat2" "ogg2:zk_ogg2.zvk:$ogg2"; do
  opt=${pair%%:*} file=${pair#*:*:} target=${pair#*:}
  target=${target%%:*}
  readable_file "--$opt" "$file"
  size=$(stat -L -c %s -- "$file")
  ((size <= max_payload)) ||
    fail "--$opt '$file' is $size bytes; a payload can hold at most $max_payload bytes (2 GiB - 1: the format keeps the decoded length as a signed 32-bit number)"
  ((size > 0 || ${#allow_empty[@]})) ||
    fail "--$opt '$file' is empty: the updater would make every customer's $target an empty file; give --allow-empty if that is meant"
  ((size > 0)) || echo "$me: note: --$opt '$file' is empty: the updater will make every customer's $target an empty file"
done

# The output folder: beside it (or, when it exists, inside it) the staging folder is made, so
# that the final moves are renames within one file system.
out=$(realpath -m -- "$out")
[ ! -e "$out" ] || [ -d "$out" ] || fail "--out '$out' exists and is not a folder"
build_root=$(realpath -m -- "$build_root")
abs() { realpath -- "$1"; }
dat2=$(abs "$dat2") ogg2=$(abs "$ogg2")
for f in sign_pfx sign_module sign_cert sign_timestamp_ca; do
  [ -z "${!f}" ] || [ ! -e "${!f}" ] || printf -v "$f" '%s' "$(abs "${!f}")"
done

if ((setup)); then
  say "installing what the build needs (scripts/setup.sh windows)"
  bash "$repo/scripts/setup.sh" windows || fail "setting up the packages failed (run with --no-setup if they are installed)"
fi
for tool in cmake i686-w64-mingw32-g++-win32 sha256sum; do
  command -v "$tool" >/dev/null || fail "'$tool' is missing: run scripts/setup.sh windows"
done

# --- Signing: key, certificate, secret and time-stamp server checked before anything is
# built, so that a wrong password or PIN fails in seconds. ---
if sign_wanted; then
  sign_description="アップデーター $version"
  sign_prepare
fi

# --- Build. ---
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct 2>/dev/null || echo 0)
fi
export SOURCE_DATE_EPOCH
mkdir -p "$build_root"
log="$build_root/build.log"
: >"$log"
run() {  # run WHAT COMMAND...: the command's output goes to the log, shown when it fails
  if ! "${@:2}" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "$1 failed (the whole log: $log)"
  fi
}

# The inputs are copied into the build folder (when they changed), so that the build packs
# exactly the bytes checked below, and a changed input is always packed anew.
mkdir -p "$build_root/inputs"
for pair in "zk_data2.zvk:$dat2" "zk_ogg2.zvk:$ogg2"; do
  name=${pair%%:*} file=${pair#*:}
  cmp -s -- "$file" "$build_root/inputs/$name" 2>/dev/null ||
    cp -- "$file" "$build_root/inputs/$name" || fail "cannot copy '$file' into $build_root/inputs"
done
in_dat2=$build_root/inputs/zk_data2.zvk
in_ogg2=$build_root/inputs/zk_ogg2.zvk

say "building payloadtool"
run "configuring payloadtool" cmake -S "$repo" -B "$build_root/host" -DCMAKE_BUILD_TYPE=Release \
  -DUPDATER_BACKEND=none -DBUILD_TESTING=OFF -DUPDATER_BUILD_BENCH=OFF
run "building payloadtool" cmake --build "$build_root/host" --target payloadtool -j2
tool=$build_root/host/tools/payloadtool

common=(-DUPDATER_DAT2_SOURCE="$in_dat2" -DUPDATER_OGG2_SOURCE="$in_ogg2"
  -DUPDATER_VERSION="$version" -DBUILD_TESTING=OFF -DUPDATER_BUILD_BENCH=OFF)
# updater.exe: the i686 stub, built once (a later run with other files or another version
# builds nothing), made into the updater by payloadtool make-updater.
say "building the updater stub (Windows, i686)"
run "configuring the updater stub" cmake -S "$repo" --preset win32 -B "$build_root/win32" \
  -DUPDATER_HOST_PAYLOADTOOL="$tool" -DBUILD_TESTING=OFF -DUPDATER_BUILD_BENCH=OFF
run "building the updater stub" cmake --build "$build_root/win32" --target updater-stub -j2
say "making updater.exe $version from the stub"
exe=$build_root/win32/updater.exe
run "making updater.exe" "$tool" make-updater --stub "$build_root/win32/updater-stub.exe" \
  --dat2 "$in_dat2" --ogg2 "$in_ogg2" --out "$exe" --version "$version" "${allow_empty[@]}"
if ((linux)); then
  say "building updater (Linux)"
  run "configuring the Linux updater" cmake -S "$repo" --preset linux -B "$build_root/linux" "${common[@]}"
  run "building the Linux updater" cmake --build "$build_root/linux" --target updater -j2
  linux_exe=$build_root/linux/updater
fi

# --- Checks: each executable carries exactly the input files. ---
dat2_sha=$(sha256sum <"$in_dat2" | cut -d' ' -f1)
ogg2_sha=$(sha256sum <"$in_ogg2" | cut -d' ' -f1)
dat2_size=$(stat -c %s "$in_dat2")
ogg2_size=$(stat -c %s "$in_ogg2")
# report_get REPORT KEY [PAYLOAD]: from `payloadtool inspect --json`'s REPORT, the value of KEY
# (of payload PAYLOAD's object when given): a string as it is, anything else as JSON (true,
# null, 1234); null when there is no such key or payload.
report_get() {
  python3 -c '
import json, sys
r = json.loads(sys.argv[1])
if len(sys.argv) > 3:
    r = next((p for p in r["payloads"] if p["name"] == sys.argv[3]), {})
v = r.get(sys.argv[2])
print(v if isinstance(v, str) else json.dumps(v))' "$@"
}
check_exe() {  # check_exe FILE: inspect reads both payloads back as the input files, and the
  # digest record the build embedded matches them; prints inspect's JSON report
  local report name sha size
  report=$("$tool" inspect --json "$1") || { "$tool" inspect "$1" >&2; fail "$1 does not carry sound payloads"; }
  for p in "DAT2:$dat2_sha:$dat2_size" "OGG2:$ogg2_sha:$ogg2_size"; do
    IFS=: read -r name sha size <<<"$p"
    [ "$(report_get "$report" sha256 "$name")" = "$sha" ] &&
      [ "$(report_get "$report" decoded_size "$name")" = "$size" ] &&
      [ "$(report_get "$report" sound "$name")" = true ] &&
      [ "$(report_get "$report" digest_matches "$name")" = true ] ||
      { "$tool" inspect "$1" >&2; fail "payload $name of $1 is not the input file"; }
  done
  printf '%s\n' "$report"
}
say "checking the payloads in the executables"
report=$(check_exe "$exe")
((!linux)) || check_exe "$linux_exe" >/dev/null

# --- The output, made in a staging folder. ---
parent=$(dirname "$out")
mkdir -p "$parent" || fail "cannot create '$parent'"
if [ -d "$out" ]; then
  stage=$(mktemp -d "$out/.make-updater.XXXXXX") || fail "cannot write into '$out'"
else
  stage=$(mktemp -d "$parent/.$(basename "$out").make-updater.XXXXXX") || fail "cannot write into '$parent'"
fi
trap 'rm -rf "$stage"' EXIT

if sign_wanted; then
  say "signing updater.exe${sign_timestamp:+ (time stamp from $sign_timestamp)}"
  sign_exe "$exe" "$stage/updater.exe"
  report=$(check_exe "$stage/updater.exe")
else
  cp "$exe" "$stage/updater.exe"
fi
((!linux)) || cp "$linux_exe" "$stage/updater"

grouped() { sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$1"; }  # 1234567 -> 1,234,567
describe_exe() {  # describe_exe NAME FILE KIND [SIGNER [TIME_STAMP_SERVER]]
  echo "$1"
  echo "  kind:            $3"
  [ -z "${4:-}" ] || echo "  signed by:       $4"
  [ -z "${5:-}" ] || echo "  time stamp:      from $5"
  echo "  size:            $(grouped "$(stat -c %s "$2")") bytes"
  echo "  sha256:          $(sha256sum <"$2" | cut -d' ' -f1)"
}
describe_payload() {  # describe_payload NAME TARGET SOURCE SIZE SHA
  echo "payload $1 -> $2"
  echo "  source file:     $(basename -- "$3")"
  echo "  decoded size:    $(grouped "$4") bytes"
  echo "  container size:  $(grouped "$(report_get "$report" container_size "$1")") bytes (16-byte header and the compressed body)"
  echo "  decoded sha256:  $5"
}
commit=$(git -C "$repo" rev-parse HEAD 2>/dev/null || true)
if [ -n "$commit" ] && [ -n "$(git -C "$repo" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  commit="$commit (with uncommitted changes)"
fi
{
  echo "Updater $version"
  [ -z "$commit" ] || echo "sources:           commit $commit"
  echo "SOURCE_DATE_EPOCH: $SOURCE_DATE_EPOCH"
  echo
  # The signer as the signed file names it (the same name sign_exe checked).
  signer=$(report_get "$report" signer)
  [ "$signer" != null ] || signer="(not signed)"
  describe_exe updater.exe "$stage/updater.exe" "Windows, $(report_get "$report" format)" \
    "$signer" "$sign_timestamp"
  if ((linux)); then
    describe_exe updater "$stage/updater" "Linux, $(report_get "$("$tool" inspect --json "$stage/updater")" format)"
  fi
  echo
  describe_payload DAT2 zk_data2.zvk "$dat2" "$dat2_size" "$dat2_sha"
  describe_payload OGG2 zk_ogg2.zvk "$ogg2" "$ogg2_size" "$ogg2_sha"
} >"$stage/MANIFEST.txt"

# --- Into place. ---
if [ -d "$out" ]; then
  # File by file, each a rename: the old manifest goes first and the new one comes last, so a
  # manifest in the folder always describes the executables beside it.
  # A Linux updater of an earlier run that this run did not make goes as well.
  rm -f "$out/MANIFEST.txt"
  ((linux)) || rm -f "$out/updater"
  for f in updater.exe updater; do
    [ ! -e "$stage/$f" ] || mv -f "$stage/$f" "$out/$f" || fail "cannot move $f into '$out'"
  done
  mv -f "$stage/MANIFEST.txt" "$out/MANIFEST.txt" || fail "cannot move MANIFEST.txt into '$out'"
else
  mv -T "$stage" "$out" || fail "cannot create '$out'"
fi

echo
cat "$out/MANIFEST.txt"
echo
echo "written to $out:"
for f in updater.exe updater MANIFEST.txt; do
  [ ! -e "$out/$f" ] || echo "  $f"
done
