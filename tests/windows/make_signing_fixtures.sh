#!/usr/bin/env bash
# Builds the Authenticode fixtures of the Windows code-signature suite from an unsigned
# program, with two throw-away test CAs, "root" (made trusted in the Wine prefix) and "unknown":
#   make_signing_fixtures.sh PROGRAM.exe OUT_DIR
# OUT_DIR receives root.der (the trusted CA), signed.exe (signed by a code-signing certificate
# of it), tampered.exe (signed.exe with one byte of its code changed), no-usage.exe (signed by
# a certificate of it without the code-signing usage) and unknown-root.exe (signed by a
# code-signing certificate of the unknown CA), and root.sha256 / unknown.sha256, the CAs'
# SHA-256 fingerprints as the setting trusted_signers takes them.
set -euo pipefail
program=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

ca() {  # ca NAME
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 3650 \
    -subj "/CN=liveUpdate Test $1" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null
}
leaf() {  # leaf NAME CA EXTENDED_KEY_USAGE
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=liveUpdate $1" \
    2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' \
    "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 3650 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
ca root
ca unknown
leaf signer root codeSigning
leaf server root serverAuth
leaf stranger unknown codeSigning

sign() {  # sign CERT OUT
  osslsigncode sign -certs "$1.pem" -key "$1.key" -h sha256 -in "$program" -out "$2" >/dev/null
}
sign signer signed.exe
sign server no-usage.exe
sign stranger unknown-root.exe
cp signed.exe tampered.exe
# One byte inside the first section (mingw-w64 places it at 0x400), well inside the signed range.
printf '\x90' | dd of=tampered.exe bs=1 seek=$((0x500)) conv=notrunc status=none
openssl x509 -in root.pem -outform DER -out root.der
for name in root unknown; do
  openssl x509 -in "$name.pem" -noout -fingerprint -sha256 | sed 's/.*=//' > "$name.sha256"
done

cp root.der root.sha256 unknown.sha256 signed.exe tampered.exe no-usage.exe unknown-root.exe \
  "$out/"
