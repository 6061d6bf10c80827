#!/usr/bin/env bash
# Makes the seeds in corpus_authenticode_signer/ for fuzz_authenticode_signer: certificate tables
# as a signed PE file carries them, each a WIN_CERTIFICATE (length, revision 2.0, type 2) around
# PKCS#7 signed data that openssl made with a throwaway key, preceded by the 8 bytes the target
# reads as the security directory (file offset 8, the table's size). Names of several kinds: plain
# ASCII, UTF-8 Japanese, BMPString, several attributes in one part with characters that need
# quotes, and a signer whose certificate comes after its issuer's.
#
# Usage: tests/fuzz/make_signer_seeds.sh [OUT_DIR]
# Needs openssl and python3. The bytes differ on every run (new keys and times).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(realpath -m "${1:-$here/corpus_authenticode_signer}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"
printf 'signed bytes' >content

# table NAME DER: the seed NAME holding the signed data DER.
table() {
  python3 - "$2" "$out/$1" <<'PY'
import struct, sys
der = open(sys.argv[1], "rb").read()
entry = struct.pack("<IHH", 8 + len(der), 0x0200, 2) + der
entry += b"\0" * (-len(entry) % 8)
open(sys.argv[2], "wb").write(struct.pack("<II", 8, len(entry)) + entry)
PY
}

# sign NAME CERT KEY [EXTRA_CERT]: signed data from CERT and KEY, without signed attributes
# (smaller), EXTRA_CERT listed among the certificates as well.
sign() {
  local extra=()
  if [ $# -gt 3 ]; then extra=(-certfile "$4"); fi
  openssl cms -sign -binary -noattr -nosmimecap -md sha256 -in content -signer "$2" \
    -inkey "$3" "${extra[@]}" -outform DER -out "$1.der"
  table "$1" "$1.der"
}

# cert NAME SUBJECT [REQ_OPTIONS...]: a self-signed certificate on a P-256 key.
cert() {
  local name=$1 subject=$2
  shift 2
  openssl ecparam -name prime256v1 -genkey -noout -out "$name.key"
  openssl req -x509 -new -key "$name.key" -out "$name.pem" -days 2 -subj "$subject" "$@"
}

cert ascii "/C=JP/O=Maker/CN=Maker Code Signing"
sign ascii ascii.pem ascii.key

cert japanese "/C=JP/O=株式会社メーカー/CN=署名 テスト" -utf8
sign japanese japanese.pem japanese.key

# BMPString values: openssl's string mask taken from a configuration of its own.
printf '[req]\ndistinguished_name = dn\nstring_mask = MASK:0x800\nprompt = no\n[dn]\nCN = x\n' \
  >bmp.cnf
cert bmp "/O=Maker ÄÖ/CN=Code Signing €" -utf8 -config bmp.cnf
sign bmp bmp.pem bmp.key

cert multivalued "/CN=Code Signing+OU=Release/O=Maker, Inc./L= Tokyo /title=#1 <x>" \
  -multivalue-rdn
sign multivalued multivalued.pem multivalued.key

# A signer certified by a CA, the CA's certificate first among the certificates.
cert ca "/O=Maker/CN=Maker Root"
openssl ecparam -name prime256v1 -genkey -noout -out leaf.key
openssl req -new -key leaf.key -subj "/O=Maker/CN=Maker Release" -out leaf.csr
openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 7 -days 2 -out leaf.pem \
  2>/dev/null
cat ca.pem >chain.pem
sign chain leaf.pem leaf.key chain.pem
ls -l "$out"
