# shellcheck shell=bash
# Authenticode signing of an updater.exe with osslsigncode, sourced by scripts/make-updater.sh
# and scripts/sign-updater.sh.
#
# The key is either in a PKCS#12 file (sign_pfx) or on a PKCS#11 token or HSM (sign_module, the
# token's PKCS#11 library, and sign_key_uri, an RFC 7512 "pkcs11:" URI of the private key; the
# certificate is then the token's object of the same name, or the file sign_cert). With
# sign_timestamp set, the signature gets an RFC 3161 time stamp countersigned by that server, so
# that it stays valid after the certificate expires.
#
# The secret (the PFX's password or the token's PIN) is the first line of sign_pass_file, or is
# asked for on the terminal; it is held in a shell variable and handed to the tools through a
# pipe on file descriptor 3, never on a command line (where `ps` shows it to every user).
#
# The caller sets the sign_* variables above (and sign_timestamp_ca, an extra certificate
# authority for checking the time stamp; sign_description, the signature's program name), defines fail MESSAGE (prints and exits) and then calls:
#   sign_options_error   prints what is wrong with the combination of options, if anything
#   sign_prepare         checks tools, files, secret, key, certificate and time-stamp server by
#                        signing a small script file, before any long work; sets sign_signer
#   sign_exe IN OUT      signs IN into OUT and checks the result; OUT is removed on any failure

sign_pfx="" sign_module="" sign_key_uri="" sign_cert="" sign_pass_file=""
sign_timestamp="" sign_timestamp_ca="" sign_description="アップデーター"
sign_secret="" sign_signer="" sign_have_secret=0
sign_system_cas=/etc/ssl/certs/ca-certificates.crt

# sign_take_option OPTION VALUE: keeps VALUE when OPTION is one of the signing options the
# scripts share (--sign, --pkcs11-module, --key-uri, --cert, --pass-file, --timestamp,
# --timestamp-ca); returns 1 for any other option.
sign_take_option() {
  case "$1" in
    --sign) sign_pfx=$2 ;;
    --pkcs11-module) sign_module=$2 ;;
    --key-uri) sign_key_uri=$2 ;;
    --cert) sign_cert=$2 ;;
    --pass-file) sign_pass_file=$2 ;;
    --timestamp) sign_timestamp=$2 ;;
    --timestamp-ca) sign_timestamp_ca=$2 ;;
    *) return 1 ;;
  esac
}

sign_wanted() { [ -n "$sign_pfx$sign_module$sign_key_uri" ]; }

# The options' combination, checked before anything else; prints the error, if any.
sign_options_error() {
  if [ -n "$sign_pfx" ] && [ -n "$sign_module$sign_key_uri" ]; then
    echo "--sign PFX and --pkcs11-module/--key-uri are two ways to sign: give one"
  elif [ -n "$sign_module" ] && [ -z "$sign_key_uri" ]; then
    echo "--pkcs11-module needs --key-uri URI (the private key on the token)"
  elif [ -n "$sign_key_uri" ] && [ -z "$sign_module" ]; then
    echo "--key-uri needs --pkcs11-module LIB (the token's PKCS#11 library)"
  elif [ -n "$sign_key_uri" ] && [[ "$sign_key_uri" != pkcs11:* ]]; then
    echo "--key-uri '$sign_key_uri' is not a PKCS#11 URI (pkcs11:token=...;object=...)"
  elif [[ "$sign_key_uri" =~ [\;?\&]pin-(value|source)= ]]; then
    echo "--key-uri must not carry the PIN (a command line is visible to every user): put it in a file for --pass-file"
  elif [ -n "$sign_cert" ] && [ -z "$sign_module" ]; then
    echo "--cert goes with --pkcs11-module (a PFX holds its own certificate)"
  elif [ -n "$sign_pass_file" ] && ! sign_wanted; then
    echo "--pass-file goes with --sign or --pkcs11-module"
  elif [ -n "$sign_timestamp" ] && ! sign_wanted; then
    echo "--timestamp goes with --sign or --pkcs11-module (only a signature is time-stamped)"
  elif [ -n "$sign_timestamp" ] && [[ ! "$sign_timestamp" =~ ^https?://[^/]+ ]]; then
    echo "--timestamp '$sign_timestamp' is not an http:// or https:// URL"
  elif [ -n "$sign_timestamp_ca" ] && [ -z "$sign_timestamp" ]; then
    echo "--timestamp-ca goes with --timestamp"
  fi
}

# The token's certificate: the object the key URI names, as a certificate.
sign_cert_uri() {
  local path=${sign_key_uri%%\?*} query=""
  [ "$path" = "$sign_key_uri" ] || query="?${sign_key_uri#*\?}"
  path=$(sed -E 's/;type=[^;]*//; s/^pkcs11:type=[^;]*;?/pkcs11:/' <<<"$path")
  [[ "$path" == *: ]] || path="$path;"
  echo "${path}type=cert$query"
}

# osslsigncode's sign options for the key, the certificate, the hash and the time stamp.
sign_key_args() {
  if [ -n "$sign_pfx" ]; then
    sign_args=(-pkcs12 "$sign_pfx")
  else
    sign_args=(-pkcs11module "$sign_module" -key "$sign_key_uri")
    if [ -n "$sign_cert" ]; then
      sign_args+=(-certs "$sign_cert")
    else
      sign_args+=(-pkcs11cert "$(sign_cert_uri)")
    fi
  fi
  ((!sign_have_secret)) || sign_args+=(-readpass /dev/fd/3)
  sign_args+=(-h sha256)
  [ -z "$sign_timestamp" ] || sign_args+=(-ts "$sign_timestamp")
}

# What went wrong, from osslsigncode's output (the PKCS#11 engine, libp11 and OpenSSL speak there).
sign_explain() {  # sign_explain LOG
  local given="as typed"
  [ -z "$sign_pass_file" ] || given="the first line of '$sign_pass_file'"
  if grep -q 'PIN incorrect' <<<"$1"; then
    echo "wrong PIN for the token ($given)"
  elif grep -q 'PIN locked' <<<"$1"; then
    echo "the token's PIN is locked (too many wrong PINs): unlock it with the token's own tool"
  elif grep -q 'No PIN code was entered' <<<"$1"; then
    echo "the token needs its PIN: give it with --pass-file FILE"
  elif grep -q 'Unable to load module' <<<"$1"; then
    echo "cannot load the PKCS#11 module '$sign_module': $(grep -m1 -v 'Unable to load\|Failed\|Engine\|error:' <<<"$1" || echo "not a PKCS#11 library")"
  elif grep -q 'private key was not found' <<<"$1"; then
    echo "no private key at --key-uri '$sign_key_uri' on the token (list the token's objects: pkcs11-tool --module '$sign_module' --login -O)"
  elif grep -q 'certificate was not found' <<<"$1"; then
    echo "no certificate at '$(sign_cert_uri)' on the token: give the certificate with --cert FILE"
  elif grep -q 'timestamping failed\|HTTP failure' <<<"$1"; then
    local why
    why=$(grep -m1 'calling connect\|HTTP failure\|Status' <<<"$1" | sed 's/^[0-9A-F]*:error:[^:]*:[^:]*://')
    echo "the time-stamp server '$sign_timestamp' gave no time stamp (${why:-no answer})"
  elif grep -qi 'mac verify\|password' <<<"$1"; then
    echo "wrong password for '$sign_pfx' ($given)"
  else
    echo "osslsigncode could not sign: $(grep -v '^Engine\|^Script file\|^Signature position\|^Connecting\|^Failed$' <<<"$1" | grep -m1 .)"
  fi
}

# Runs osslsigncode sign with the secret on fd 3; its output in sign_log.
sign_run() {  # sign_run IN OUT
  local rc=0
  sign_key_args
  sign_log=$(osslsigncode sign "${sign_args[@]}" -n "$sign_description" -in "$1" -out "$2" 2>&1 \
    3< <(printf '%s' "$sign_secret") </dev/null) || rc=$?
  if ((rc)) || [ ! -s "$2" ]; then
    rm -f -- "$2"
    return 1
  fi
}

# Checks the signature of FILE: intact, made by its certificate, and, when a time stamp was
# asked for, countersigned by a time-stamp server this machine (or --timestamp-ca) trusts.
# Whether Windows trusts the signing certificate is its certificate authority's business: the
# check trusts the certificates in the signature itself beside the system's authorities.
# Prints the signer's subject.
sign_verify() (  # sign_verify FILE
  tmp=$(mktemp -d) || fail "cannot make a temporary folder"
  trap 'rm -rf "$tmp"' EXIT
  osslsigncode extract-signature -pem -in "$1" -out "$tmp/sig.pem" >/dev/null 2>&1 ||
    fail "'$1' carries no signature after signing"
  openssl pkcs7 -print_certs -in "$tmp/sig.pem" -out "$tmp/certs.pem" 2>/dev/null ||
    fail "the signature of '$1' holds no certificates"
  cp "$tmp/certs.pem" "$tmp/ca.pem"
  [ ! -r "$sign_system_cas" ] || cat "$sign_system_cas" >>"$tmp/ca.pem"
  : >"$tmp/tsa.pem"
  [ ! -r "$sign_system_cas" ] || cat "$sign_system_cas" >>"$tmp/tsa.pem"
  [ -z "$sign_timestamp_ca" ] || cat "$sign_timestamp_ca" >>"$tmp/tsa.pem"
  local log rc=0
  log=$(osslsigncode verify -in "$1" -CAfile "$tmp/ca.pem" -TSA-CAfile "$tmp/tsa.pem" 2>&1) || rc=$?
  if ((rc)) || ! grep -q '^Signature verification: ok' <<<"$log"; then
    echo "$log" >&2
    fail "the signature of '$1' does not verify"
  fi
  if [ -n "$sign_timestamp" ]; then
    grep -q '^Countersignatures:' <<<"$log" && grep -q 'Timestamp time:' <<<"$log" ||
      { echo "$log" >&2; fail "the signature of '$1' carries no time stamp"; }
    grep -q '^Timestamp Server Signature verification: ok' <<<"$log" || {
      echo "$log" >&2
      fail "the time stamp from '$sign_timestamp' does not verify: its certificate does not lead to an authority this machine trusts (give that authority's certificate with --timestamp-ca FILE)"
    }
  fi
  # The signer: the certificate whose serial number verify names first.
  local serial n
  serial=$(awk '/^Signer.s certificate:/ { on = 1 } on && /Serial :/ { print toupper($3); exit }' <<<"$log")
  awk -v dir="$tmp" '/BEGIN CERTIFICATE/ { n++ } n { print > (dir "/cert-" n ".pem") }' "$tmp/certs.pem"
  for n in "$tmp"/cert-*.pem; do
    if [ "$(openssl x509 -noout -serial -in "$n" | sed 's/^serial=//' | tr a-f A-F)" = "$serial" ]; then
      openssl x509 -noout -subject -nameopt oneline,-esc_msb -in "$n" | sed 's/^subject= *//'
      return 0
    fi
  done
  fail "cannot tell the signer's certificate in the signature of '$1'"
)

# Before any long work: tools, files, secret, and one signature of a small script file with the
# same key, certificate and time-stamp server, so that a wrong PIN or an unreachable server
# fails in seconds. Sets sign_secret, sign_have_secret and sign_signer.
sign_prepare() {
  command -v osslsigncode >/dev/null || fail "'osslsigncode' is missing: run scripts/setup.sh windows"
  command -v openssl >/dev/null || fail "'openssl' is missing: run scripts/setup.sh windows"
  # 2.9: signs PowerShell files (the check below) and reports errors the way sign_explain reads.
  local version
  version=$(osslsigncode --version 2>/dev/null | sed -n '1s/^osslsigncode \([0-9][0-9.]*\).*/\1/p')
  [ "$(printf '%s\n' 2.9 "$version" | sort -V | head -n1)" = 2.9 ] ||
    fail "osslsigncode ${version:-of unknown version} is too old: 2.9 or later is needed (scripts/setup.sh windows installs it)"
  if [ -n "$sign_pfx" ]; then
    sign_readable "--sign" "$sign_pfx"
  else
    [ -e "$sign_module" ] || fail "--pkcs11-module '$sign_module' does not exist (the token's PKCS#11 library, e.g. /usr/lib/softhsm/libsofthsm2.so)"
    [ -f "$sign_module" ] || fail "--pkcs11-module '$sign_module' is not a file"
    local engines
    engines=$(openssl version -e | sed -n 's/^ENGINESDIR: "\(.*\)"/\1/p')
    [ -e "$engines/pkcs11.so" ] ||
      fail "OpenSSL's PKCS#11 engine ($engines/pkcs11.so) is missing: install libengine-pkcs11-openssl (scripts/setup.sh windows)"
    [ -z "$sign_cert" ] || sign_readable "--cert" "$sign_cert"
  fi
  [ -z "$sign_timestamp_ca" ] || sign_readable "--timestamp-ca" "$sign_timestamp_ca"
  if [ -n "$sign_pass_file" ]; then
    [ -e "$sign_pass_file" ] || fail "--pass-file '$sign_pass_file' does not exist"
    [ ! -d "$sign_pass_file" ] || fail "--pass-file '$sign_pass_file' is a folder"
    [ -r "$sign_pass_file" ] || fail "--pass-file '$sign_pass_file' cannot be read (permissions?)"
    # A regular file, or a pipe such as <(...) or /dev/stdin: read once, the first line.
    IFS= read -r sign_secret <"$sign_pass_file" || true
    sign_secret=${sign_secret%$'\r'}
    sign_have_secret=1
  elif [ -n "$sign_module" ] && [ -t 0 ]; then
    IFS= read -rsp "PIN of the token for $sign_key_uri: " sign_secret
    echo
    sign_have_secret=1
  fi
  [ -z "$sign_pfx" ] || sign_open_pfx

  local out
  out=$(
    tmp=$(mktemp -d) || fail "cannot make a temporary folder"
    trap 'rm -rf "$tmp"' EXIT
    printf 'Write-Output "signing check"\r\n' >"$tmp/check.ps1"
    if ! sign_run "$tmp/check.ps1" "$tmp/signed.ps1"; then
      echo "$sign_log" >&2
      fail "$(sign_explain "$sign_log")"
    fi
    sign_verify "$tmp/signed.ps1"
  ) || exit 1
  sign_signer=$out
}

# The PFX opened with the secret (never on a command line).
sign_pkcs12() {  # sign_pkcs12 ARGS...
  local log rc=0
  log=$(openssl pkcs12 -in "$sign_pfx" -passin fd:3 "$@" 3< <(printf '%s\n' "$sign_secret") 2>&1) || rc=$?
  if ((rc)) && grep -qi 'unsupported\|legacy' <<<"$log"; then  # older PFX files use RC2
    rc=0
    log=$(openssl pkcs12 -legacy -in "$sign_pfx" -passin fd:3 "$@" 3< <(printf '%s\n' "$sign_secret") 2>&1) || rc=$?
  fi
  printf '%s' "$log"
  return $rc
}

# The PFX's password: a wrong one is told apart from a damaged file, and asked for on the
# terminal when the file needs one and none was given.
sign_open_pfx() {
  local log
  sign_have_secret=1  # even when empty: osslsigncode must not ask
  log=$(sign_pkcs12 -noout) && return 0
  if [ -z "$sign_pass_file" ] && [ -t 0 ] && grep -qi 'password\|mac verify' <<<"$log"; then
    IFS= read -rsp "Password of $sign_pfx: " sign_secret
    echo
    log=$(sign_pkcs12 -noout) && return 0
  fi
  if grep -qi 'password\|mac verify' <<<"$log"; then
    if [ -n "$sign_pass_file" ]; then
      fail "wrong password for '$sign_pfx' (the first line of '$sign_pass_file')"
    elif [ -n "$sign_secret" ]; then
      fail "wrong password for '$sign_pfx'"
    else
      fail "'$sign_pfx' needs its password: give it with --pass-file FILE"
    fi
  fi
  fail "cannot read '$sign_pfx' as a PKCS#12 file: $(grep -m1 . <<<"$log")"
}

sign_readable() {  # sign_readable WHAT PATH
  [ -e "$2" ] || fail "$1 '$2' does not exist"
  [ -f "$2" ] || fail "$1 '$2' is not a regular file"
  { : <"$2"; } 2>/dev/null || fail "$1 '$2' cannot be read (permissions?)"
}

# Signs IN into OUT (a new file; removed again on any failure) and checks it.
sign_exe() {  # sign_exe IN OUT
  if ! sign_run "$1" "$2"; then
    echo "$sign_log" >&2
    fail "signing '$1' failed: $(sign_explain "$sign_log")"
  fi
  local signer
  signer=$(sign_verify "$2") || { rm -f -- "$2"; exit 1; }
  [ "$signer" = "$sign_signer" ] || { rm -f -- "$2"; fail "'$2' was signed by '$signer', not '$sign_signer'"; }
}
