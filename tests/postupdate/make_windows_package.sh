#!/usr/bin/env bash
# Builds the signed incremental package of the Windows post-update suite, signed as the
# publisher signs (DER CMS, detached, binary) by a code-signing certificate of a throw-away
# test CA:
#   make_windows_package.sh OUT_DIR
# OUT_DIR receives staged/ (the files the update stages: app.exe, "a b.dll", 100%41.dat and
# plugins/deep/b.dll),
# package.zip (its manifest steps client 50 from 12.0.3.4 to 12.0.3.5, its content list names
# the staged files with their SHA-256), package.zip.p7s, root.der (the CA, made trusted in the
# Wine prefix) and root.sha256 (its fingerprint, as the setting trusted_signers takes it).
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out/staged/plugins/deep"
printf 'new app\n' > "$out/staged/app.exe"
printf 'new a b\n' > "$out/staged/a b.dll"
printf 'new data\n' > "$out/staged/100%41.dat"
printf 'plugin b\n' > "$out/staged/plugins/deep/b.dll"
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 \
  -subj "/CN=liveUpdate Test postupdate root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
  -subj "/CN=liveUpdate postupdate signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
  > signer.ext
openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -CAcreateserial -days 3650 \
  -extfile signer.ext -out signer.pem 2>/dev/null
(cd "$out/staged" && sha256sum app.exe "a b.dll" 100%41.dat plugins/deep/b.dll) > update.sha256
printf '<?xml version="1.0" encoding="UTF-8"?>\n<Config version="1.0" client="50" from="12034" to="12035">\n</Config>\n' \
  > update.xml
python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name in sys.argv[2:]:
        z.write(name)' package.zip update.xml update.sha256
openssl cms -sign -binary -outform DER -signer signer.pem -inkey signer.key -in package.zip \
  -out package.zip.p7s
openssl x509 -in root.pem -outform DER -out root.der
openssl x509 -in root.pem -noout -fingerprint -sha256 | sed 's/.*=//' > root.sha256
cp package.zip package.zip.p7s root.der root.sha256 "$out/"
