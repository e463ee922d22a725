#!/usr/bin/env bash
# Builds the fixtures of the Windows code-signature suite from an unsigned program, with two
# throw-away test CAs, "root" (made trusted in the Wine prefix) and "unknown":
#   make_signing_fixtures.sh PROGRAM.exe OUT_DIR
# OUT_DIR receives root.der (the trusted CA) and root.sha256 / unknown.sha256, the CAs' SHA-256
# fingerprints as the setting trusted_signers takes them, and
# - Authenticode: signed.exe (signed by a code-signing certificate of root), tampered.exe
#   (signed.exe with one byte of its code changed), no-usage.exe (signed by a certificate of
#   root without the code-signing usage) and unknown-root.exe (signed by a code-signing
#   certificate of the unknown CA);
# - detached signatures, made as the publisher makes them (DER CMS, detached, binary): a
#   package.zip of 8.1 MiB (more than two of the check's 4 MiB pieces, and not a multiple of
#   one) and a download.xml, each with its <file>.p7s by the code-signing certificate of root;
#   and
#   package.stranger.p7s (by the unknown CA's code-signing certificate) and
#   package.no-usage.p7s (by root's certificate without the code-signing usage) and
#   package.expired.p7s (by an expired code-signing certificate of root) and package.sha512.p7s
#   (by root's code-signing certificate, with SHA-512 as its digest) and package.no-ca.p7s (by
#   a code-signing certificate that root's server certificate, no CA, issued; it carries that
#   certificate), all of package.zip.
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
leaf() {  # leaf NAME CA EXTENDED_KEY_USAGE [DAYS]   (-1 DAYS: expired a day before it was made)
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=liveUpdate $1" \
    2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' \
    "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days "${4:-3650}" \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
ca root
ca unknown
leaf signer root codeSigning
leaf server root serverAuth
leaf stranger unknown codeSigning
leaf expired root codeSigning -1
leaf under-server server codeSigning

sign() {  # sign CERT OUT
  osslsigncode sign -certs "$1.pem" -key "$1.key" -h sha256 -in "$program" -out "$2" >/dev/null
}
sign signer signed.exe
sign server no-usage.exe
sign stranger unknown-root.exe
cp signed.exe tampered.exe
# One byte inside the first section (mingw-w64 places it at 0x400), well inside the signed range.
printf '\x90' | dd of=tampered.exe bs=1 seek=$((0x500)) conv=notrunc status=none
detach() {  # detach CERT FILE OUT [DIGEST [CARRIED_CERT]]
  openssl cms -sign -binary -outform DER -md "${4:-sha256}" -signer "$1.pem" -inkey "$1.key" \
    ${5:+-certfile "$5.pem"} -in "$2" -out "$3"
}
head -c $((8 * 1024 * 1024 + 100 * 1024)) /dev/urandom > package.zip
printf '<?xml version="1.0"?>\n<download version="2.1.0"/>\n' > download.xml
detach signer package.zip package.zip.p7s
detach signer download.xml download.xml.p7s
detach stranger package.zip package.stranger.p7s
detach server package.zip package.no-usage.p7s
detach expired package.zip package.expired.p7s
detach signer package.zip package.sha512.p7s sha512
detach under-server package.zip package.no-ca.p7s sha256 server
openssl x509 -in root.pem -outform DER -out root.der
for name in root unknown; do
  openssl x509 -in "$name.pem" -noout -fingerprint -sha256 | sed 's/.*=//' > "$name.sha256"
done

cp root.der root.sha256 unknown.sha256 signed.exe tampered.exe no-usage.exe unknown-root.exe \
  package.zip package.zip.p7s download.xml download.xml.p7s package.stranger.p7s \
  package.no-usage.p7s package.expired.p7s package.sha512.p7s package.no-ca.p7s "$out/"
