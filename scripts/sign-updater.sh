#!/usr/bin/env bash
# Signs an updater.exe that is already made (Authenticode, SHA-256, with osslsigncode), with a
# key in a PFX file or on a PKCS#11 token, optionally with an RFC 3161 time stamp, and checks
# the signature. scripts/make-updater.sh signs the same way; docs/signing.md tells the whole story.
#
#   scripts/sign-updater.sh --in EXE --out EXE (--sign PFX | --pkcs11-module LIB --key-uri URI
#                           [--cert FILE]) [--pass-file FILE] [--timestamp URL [--timestamp-ca FILE]]
#
# The output is written whole or not at all: signed into a temporary file beside it, checked,
# then renamed into place; on any failure an existing output file is left as it was.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
me=sign-updater.sh
. "$repo/scripts/lib/signing.sh"

usage() {
  cat <<'EOF'
usage: scripts/sign-updater.sh --in EXE --out EXE (--sign PFX | --pkcs11-module LIB --key-uri URI)
                               [options]

  --in EXE             the updater to sign
  --out EXE            the signed updater (may be the same as --in)
  --sign PFX           sign with the certificate and key of the PKCS#12 file PFX
  --pkcs11-module LIB  sign with a key on a PKCS#11 token or HSM: LIB is the token's PKCS#11
                       library (e.g. /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so)
  --key-uri URI        the private key on the token, as a PKCS#11 URI, e.g.
                       'pkcs11:token=My%20Token;object=codesign;type=private'
  --cert FILE          the signing certificate (PEM, followed by its intermediate certificates,
                       if any; or DER); default: the token's certificate of the same name
  --pass-file FILE     the PFX's password or the token's PIN is the first line of FILE (a file
                       only you can read, or a pipe: --pass-file <(printenv TOKEN_PIN)); without
                       it, it is asked for on the terminal (a PFX without a password needs none)
  --timestamp URL      add an RFC 3161 time stamp from the time-stamp server URL, so that the
                       signature stays valid after the certificate expires
  --timestamp-ca FILE  a certificate authority for checking the time stamp, when the system's
                       certificate store does not hold the server's
EOF
}

fail() { echo "$me: $*" >&2; exit 1; }
bad_usage() { echo "$me: $*" >&2; echo "run '$me --help' for the options" >&2; exit 2; }

in="" out=""
while (($#)); do
  case "$1" in
    --in | --out | --sign | --pkcs11-module | --key-uri | --cert | --pass-file | --timestamp | --timestamp-ca)
      (($# >= 2)) || bad_usage "$1 needs a value"
      case "$1" in
        --in) in=$2 ;;
        --out) out=$2 ;;
        *) sign_take_option "$1" "$2" ;;
      esac
      shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) bad_usage "unknown argument '$1'" ;;
  esac
done
[ -n "$in" ] || bad_usage "--in EXE is required"
[ -n "$out" ] || bad_usage "--out EXE is required"
sign_wanted || bad_usage "--sign PFX or --pkcs11-module LIB --key-uri URI is required"
problem=$(sign_options_error)
[ -z "$problem" ] || bad_usage "$problem"
sign_readable "--in" "$in"
[ ! -d "$out" ] || fail "--out '$out' is a folder"
out_dir=$(dirname -- "$out")
[ -d "$out_dir" ] || fail "the folder of --out '$out' does not exist"

sign_prepare
tmp=$(mktemp "$out_dir/.$(basename -- "$out").signing.XXXXXX") || fail "cannot write into '$out_dir'"
trap 'rm -f "$tmp"' EXIT
rm -f "$tmp"  # osslsigncode makes the file itself
sign_exe "$in" "$tmp"
chmod --reference="$in" "$tmp" 2>/dev/null || true
mv -f "$tmp" "$out" || fail "cannot move the signed file to '$out'"
echo "signed $out"
echo "  signed by:  $sign_signer"
[ -z "$sign_timestamp" ] || echo "  time stamp: from $sign_timestamp"
