#!/usr/bin/env bash
# Makes the small executables in corpus_exe_payloads/: seeds for fuzz_exe_payloads and the real
# PE and ELF files of the payload reader's tests. Each carries the payloads DAT2 and OGG2, packed
# by payloadtool from the two inputs below, embedded the way the updater's build embeds them (an
# RCDATA resource script for Windows, .incbin between updater_payload_<NAME>_start/_end in
# .rodata for Linux), and almost nothing else, so that each file is a few hundred bytes.
#
# Usage: tests/fuzz/make_exe_seeds.sh PAYLOADTOOL [OUT_DIR]
# Needs binutils (as, ld), mingw-w64 (windres, gcc), openssl and osslsigncode. The output is the
# same on every run, but for the signature of pe32-signed.exe.
set -euo pipefail
tool=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
out=$(realpath -m "${2:-$here/corpus_exe_payloads}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"

# DAT2: text that compresses; OGG2: 64 bytes that do not.
for i in 1 2 3 4 5 6; do printf 'seed payload DAT2, line %d of the text\n' "$i"; done >dat2.in
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 167 + 13) % 256 for i in range(64)))' >ogg2.in
"$tool" pack dat2.in DAT2 >/dev/null
"$tool" pack ogg2.in OGG2 >/dev/null

# Windows: an entry point that returns, and the two RCDATA resources.
echo 'int seed_entry(void) { return 0; }' >entry.c
printf 'DAT2 RCDATA "DAT2"\nOGG2 RCDATA "OGG2"\n' >seed.rc
for arch in i686:pe32.exe:_seed_entry x86_64:pe32plus.exe:seed_entry; do
  IFS=: read -r cpu name entry <<<"$arch"
  "$cpu-w64-mingw32-windres" -O coff seed.rc seed_rc.o
  "$cpu-w64-mingw32-gcc" -Os -nostdlib -s -Wl,-e,"$entry" -Wl,--no-insert-timestamp \
    -Wl,--file-alignment=16 -Wl,--section-alignment=16 -o "$out/$name" entry.c seed_rc.o
done

# Linux: the payload symbols in .rodata, as cmake/EmbedPayloads.cmake writes them; not stripped.
cat >payloads.S <<'ASM'
	.section .rodata
	.balign 16
	.globl updater_payload_DAT2_start
	.globl updater_payload_DAT2_end
updater_payload_DAT2_start:
	.incbin "DAT2"
updater_payload_DAT2_end:
	.balign 16
	.globl updater_payload_OGG2_start
	.globl updater_payload_OGG2_end
updater_payload_OGG2_start:
	.incbin "OGG2"
updater_payload_OGG2_end:
	.text
	.globl _start
_start:
	ret
ASM
as --64 -o p64.o payloads.S && ld -m elf_x86_64 -N --no-warn-rwx-segments --build-id=none -o "$out/elf64" p64.o
as --32 -o p32.o payloads.S && ld -m elf_i386 -N --no-warn-rwx-segments --build-id=none -o "$out/elf32" p32.o
# pe32.exe signed (Authenticode, SHA-256) with a throwaway self-signed certificate: a certificate
# table with PKCS#7 signed data for the signer's name. Differs on every run (a new key).
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Updater Release Test" >/dev/null 2>&1
openssl pkcs12 -export -inkey key.pem -in cert.pem -out key.pfx -passout pass:
osslsigncode sign -pkcs12 key.pfx -pass "" -h sha256 -in "$out/pe32.exe" \
  -out "$out/pe32-signed.exe" >/dev/null
ls -l "$out"
