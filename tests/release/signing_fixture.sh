# shellcheck shell=bash
# Sourced by the release tests: a code-signing key on a software token and a time-stamp server,
# both local and throwaway, so that token signing and time-stamping are tested without the
# network or hardware.
#
#   signing_fixture_start DIR   makes them in DIR and sets:
#     token_module     the token's PKCS#11 library (SoftHSM2, with its own configuration in DIR)
#     token_key_uri    the private key's PKCS#11 URI; the certificate is on the token beside it
#     token_pin_file   a file holding the token's PIN;  token_wrong_pin_file  a wrong one
#     token_cert       the signing certificate (PEM), subject CN=Updater Token Test
#     tsa_url          the RFC 3161 server: `openssl ts -reply` behind HTTP on 127.0.0.1
#     tsa_ca           the server's certificate (self-signed, critical extended key usage
#                      timeStamping), for checking its time stamps
#   signing_fixture_stop        stops the server
# Returns non-zero, saying why, when a piece is missing or does not start.

token_module=/usr/lib/softhsm/libsofthsm2.so
tsa_pid=""

signing_fixture_start() {  # signing_fixture_start DIR
  local dir=$1 tool
  for tool in softhsm2-util pkcs11-tool openssl python3; do
    command -v "$tool" >/dev/null || { echo "signing fixture: '$tool' is missing (scripts/setup.sh windows)"; return 1; }
  done
  [ -e "$token_module" ] || { echo "signing fixture: $token_module is missing (softhsm2)"; return 1; }
  mkdir -p "$dir/tokens" || return 1
  export SOFTHSM2_CONF="$dir/softhsm2.conf"
  printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' \
    "$dir/tokens" >"$SOFTHSM2_CONF"
  local pin="Tk7-pin-4826" label="Release Test Token"
  echo "$pin" >"$dir/pin.txt"
  echo "Tk7-pin-1111" >"$dir/wrong-pin.txt"
  # shellcheck disable=SC2034  # read by the script that sources this
  token_pin_file=$dir/pin.txt token_wrong_pin_file=$dir/wrong-pin.txt
  # shellcheck disable=SC2034  # read by the script that sources this
  token_key_uri="pkcs11:token=Release%20Test%20Token;object=codesign;type=private"
  token_cert=$dir/token-cert.pem

  # The key is made here and imported (a real token makes its own and never lets it out).
  {
    softhsm2-util --init-token --free --label "$label" --pin "$pin" --so-pin 97531 &&
      openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/token-key.pem" -out "$token_cert" \
        -days 2 -subj "/CN=Updater Token Test" -addext extendedKeyUsage=codeSigning &&
      openssl pkcs8 -topk8 -nocrypt -in "$dir/token-key.pem" -out "$dir/token-key.p8" &&
      softhsm2-util --import "$dir/token-key.p8" --token "$label" --label codesign --id 01 --pin "$pin" &&
      openssl x509 -in "$token_cert" -outform der -out "$dir/token-cert.der" &&
      pkcs11-tool --module "$token_module" --token-label "$label" --login --pin "$pin" \
        --write-object "$dir/token-cert.der" --type cert --id 01 --label codesign
  } >"$dir/token.log" 2>&1 || { cat "$dir/token.log"; echo "signing fixture: the token could not be made"; return 1; }
  rm -f "$dir/token-key.pem" "$dir/token-key.p8"

  # The time-stamp server's key, certificate and configuration for `openssl ts -reply`.
  tsa_ca=$dir/tsa.pem
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/tsa.key" -out "$tsa_ca" -days 2 \
    -subj "/CN=Updater Test Time Stamps" -addext "keyUsage=critical,digitalSignature" \
    -addext "extendedKeyUsage=critical,timeStamping" >"$dir/tsa.log" 2>&1 ||
    { cat "$dir/tsa.log"; echo "signing fixture: the time-stamp certificate could not be made"; return 1; }
  echo 01 >"$dir/tsa-serial"
  cat >"$dir/tsa.cnf" <<EOF
[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = $dir/tsa-serial
crypto_device = builtin
signer_cert = $tsa_ca
signer_key = $dir/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
  python3 -u - "$dir/tsa.cnf" >"$dir/tsa-port" 2>"$dir/tsa-server.log" <<'PY' &
# An RFC 3161 server over HTTP: each POSTed request goes through `openssl ts -reply`.
import http.server, os, subprocess, sys, tempfile
config = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "query"), "wb") as f:
                f.write(query)
            made = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile",
                                   os.path.join(d, "query"), "-out", os.path.join(d, "reply")],
                                  capture_output=True)
            if made.returncode != 0:
                sys.stderr.write(made.stderr.decode(errors="replace"))
                self.send_error(500)
                return
            with open(os.path.join(d, "reply"), "rb") as f:
                reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_port)
server.serve_forever()
PY
  tsa_pid=$!
  local port=""
  for _ in $(seq 100); do
    port=$(cat "$dir/tsa-port" 2>/dev/null)
    [ -z "$port" ] || break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$dir/tsa-server.log"; echo "signing fixture: the time-stamp server did not start"; return 1; }
  # shellcheck disable=SC2034  # read by the script that sources this
  tsa_url="http://127.0.0.1:$port/"
}

signing_fixture_stop() {
  [ -z "$tsa_pid" ] || { kill "$tsa_pid" 2>/dev/null; wait "$tsa_pid" 2>/dev/null; }
  tsa_pid=""
}
