#!/usr/bin/env bash
# Signing an updater that is already built, as makers do now: with a key on a PKCS#11 token
# (SoftHSM2) and an RFC 3161 time stamp from a local server, through scripts/sign-updater.sh.
#   - token + time stamp: osslsigncode verify names the signer and shows a time stamp that
#     verifies against the server's certificate; the PIN, given through a pipe, is in no output;
#   - the certificate from a file instead of the token; a PFX with a time stamp;
#   - a wrong PIN, a missing PIN, a missing or broken module, a key URI naming nothing, an
#     unreachable or untrusted time-stamp server, a PIN in the URI: each refused with its
#     message, and the output file already there is left as it was, with nothing beside it.
#
# Usage: tests/release/run_signing_test.sh UPDATER_EXE
#   UPDATER_EXE: an unsigned updater.exe (e.g. build/win32/updater.exe). Needs the packages of
#   scripts/setup.sh windows. Exit code 0 when every check passed.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
sign="$repo/scripts/sign-updater.sh"
exe=$(realpath -- "${1:?usage: run_signing_test.sh UPDATER_EXE}")
[ -f "$exe" ] || { echo "no updater at '$exe'"; exit 1; }

. "$repo/tests/checks.sh"
. "$repo/tests/release/signing_fixture.sh"
contains() { grep -qF -- "$2" <<<"$1" || { echo "    no [$2] in:"; sed 's/^/      /' <<<"$1"; return 1; }; }

work=$(mktemp -d /tmp/updater-signing.XXXXXX)
trap 'signing_fixture_stop; rm -rf "$work"' EXIT
cd "$work" || exit 1
signing_fixture_start "$work/fixture" || exit 1
# A port on which nothing listens: taken from the system, then let go.
dead_url="http://127.0.0.1:$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')/"
token=(--pkcs11-module "$token_module" --key-uri "$token_key_uri")
mkdir pfx && (
  cd pfx &&
    openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
      -subj "/CN=Updater PFX Test" -addext extendedKeyUsage=codeSigning >/dev/null 2>&1 &&
    openssl rand -hex 12 >pass.txt &&
    openssl pkcs12 -export -inkey key.pem -in cert.pem -out test.pfx -passout file:pass.txt
) || { echo "FAIL could not make the test PFX"; exit 1; }
cat "$token_cert" pfx/cert.pem >signers.pem  # what verify below trusts

verified() {  # verified FILE SIGNER [timestamp]: what osslsigncode verify itself says
  local log
  log=$(osslsigncode verify -in "$1" -CAfile "$work/signers.pem" -TSA-CAfile "$tsa_ca" 2>&1) || { echo "$log" | sed 's/^/      /'; return 1; }
  contains "$log" "Subject: /CN=$2" && contains "$log" "Signature verification: ok" || return 1
  if [ "${3:-}" = timestamp ]; then
    contains "$log" "Timestamp time:" && contains "$log" "Issuer: /CN=Updater Test Time Stamps" &&
      contains "$log" "Timestamp Server Signature verification: ok"
  else
    ! grep -q "Timestamp time:" <<<"$log" || { echo "    a time stamp nobody asked for"; return 1; }
  fi
}

# ---- Signed: token and time stamp, the PIN through a pipe. ----
log=$(bash "$sign" --in "$exe" --out signed.exe "${token[@]}" --timestamp "$tsa_url" \
  --timestamp-ca "$tsa_ca" --pass-file <(cat "$token_pin_file") 2>&1)
rc=$?
echo "$log" | sed 's/^/    | /'
check "token + time stamp: succeeds" equals "$rc" 0
check "token + time stamp: says the signer" contains "$log" "signed by:  CN = Updater Token Test"
check "token + time stamp: verify shows the signer and a sound time stamp" \
  verified signed.exe "Updater Token Test" timestamp
check "token + time stamp: the PIN is in no output" test -z "$(grep -F "$(cat "$token_pin_file")" <<<"$log")"
check "token + time stamp: only the output is left" equals "$(ls -A | tr '\n' ' ')" "fixture pfx signed.exe signers.pem "

# ---- The certificate from a file; a PFX with a time stamp. ----
log=$(bash "$sign" --in "$exe" --out cert-file.exe "${token[@]}" --cert "$token_cert" \
  --pass-file "$token_pin_file" 2>&1)
check "certificate from a file: succeeds" equals "$?" 0
check "certificate from a file: verify shows the signer, no time stamp" \
  verified cert-file.exe "Updater Token Test"
log=$(bash "$sign" --in "$exe" --out pfx.exe --sign pfx/test.pfx --pass-file pfx/pass.txt \
  --timestamp "$tsa_url" --timestamp-ca "$tsa_ca" 2>&1)
check "PFX + time stamp: succeeds" equals "$?" 0
check "PFX + time stamp: verify shows the signer and a sound time stamp" \
  verified pfx.exe "Updater PFX Test" timestamp

# ---- Refused, each with its message; the output already there is untouched. ----
echo "not a PKCS#11 library" >not-a-module.so
refused() {  # refused MESSAGE ARGS...
  local message=$1 out rc=0
  shift
  rm -rf failed && mkdir failed && echo "the earlier updater" >failed/updater.exe
  out=$(bash "$sign" --in "$exe" --out failed/updater.exe "$@" 2>&1 </dev/null) || rc=$?
  ((rc != 0)) || { echo "    exit code 0"; return 1; }
  contains "$out" "$message" &&
    equals "$(ls -A failed)" "updater.exe" && equals "$(cat failed/updater.exe)" "the earlier updater"
}
while IFS='|' read -r name message args; do
  eval "set -- $args"
  check "refused: $name" refused "$message" "$@"
done <<EOF
wrong PIN|wrong PIN for the token (the first line of '$token_wrong_pin_file')|"\${token[@]}" --pass-file "$token_wrong_pin_file"
no PIN and no terminal|the token needs its PIN: give it with --pass-file FILE|"\${token[@]}"
missing module|--pkcs11-module '$work/none.so' does not exist|--pkcs11-module "$work/none.so" --key-uri "$token_key_uri" --pass-file "$token_pin_file"
not a PKCS#11 module|cannot load the PKCS#11 module '$work/not-a-module.so'|--pkcs11-module "$work/not-a-module.so" --key-uri "$token_key_uri" --pass-file "$token_pin_file"
key URI naming nothing|no private key at --key-uri 'pkcs11:token=Release%20Test%20Token;object=nobody;type=private'|--pkcs11-module "$token_module" --key-uri "pkcs11:token=Release%20Test%20Token;object=nobody;type=private" --cert "$token_cert" --pass-file "$token_pin_file"
no certificate beside the key|no certificate at 'pkcs11:token=Release%20Test%20Token;object=nobody;type=cert' on the token: give the certificate with --cert FILE|--pkcs11-module "$token_module" --key-uri "pkcs11:token=Release%20Test%20Token;object=nobody;type=private" --pass-file "$token_pin_file"
PIN in the URI|--key-uri must not carry the PIN|--pkcs11-module "$token_module" --key-uri "$token_key_uri?pin-value=4826"
unreachable time-stamp server, token|the time-stamp server '$dead_url' gave no time stamp|"\${token[@]}" --pass-file "$token_pin_file" --timestamp "$dead_url"
unreachable time-stamp server, PFX|the time-stamp server '$dead_url' gave no time stamp|--sign pfx/test.pfx --pass-file pfx/pass.txt --timestamp "$dead_url"
untrusted time-stamp server|the time stamp from '$tsa_url' does not verify|"\${token[@]}" --pass-file "$token_pin_file" --timestamp "$tsa_url"
not a URL|--timestamp 'tsa.example' is not an http:// or https:// URL|"\${token[@]}" --timestamp tsa.example
EOF

echo "passed $passed, failed $failed"
[ "$failed" -eq 0 ]
