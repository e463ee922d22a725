#!/usr/bin/env bash
# demo_journey.sh WINE BIN_DIR DEMO_DIR LINUX_TOOL WORLD SHOTS: the demo's whole journey of an
# update under Wine, on the display on_xvfb.sh gives it, in the Wine prefix named by WINEPREFIX
# (made afresh for each run).
#
# The world is the Linux demo's (scripts/demo.sh) with Windows programs: Quarlo Demo 1.0.0.0
# installed and registered in the prefix's registry with its 1.0.0.1 released as a signed
# incremental package, Quarlo Notes 2.0.0.0 installed with 2.1.0.0 released as a full installer,
# Quarlo Backup recommended; the installers are Authenticode-signed by the world's own CA, which
# the prefix trusts, and the packages and download configurations carry detached signatures of
# the same vendor. The Linux build's `liveupdate-tool serve` is the release server on 127.0.0.1.
# Then, as a person would: the product starts, "Check for updates", the updates are found,
# "Update Now", the package is copied in by postupdate.exe and the installers run, the product
# restarts, the statistics arrive. Each state is a screenshot in SHOTS (journey-NN-STATE.png),
# and each differs from the one before it and from every other.
#
# WORLD is emptied first and kept afterwards (logs: server.log, product.log, the updater's log
# under work/). With Wine's checking heap on (WINEDEBUG with warn+heap, as ctest runs it), a
# report of a bad free in product.log fails the journey.
set -euo pipefail
wine=$1 bin=$2 demo=$3 tool=$4 world=$5 shots=$6
# The server sends this many bytes a second, so that each state lasts long enough to be seen.
rate=${JOURNEY_RATE:-10000}

say() { echo "journey: $*"; }
fail() {
  echo "journey: FAILED: $*" >&2
  # A program that crashed leaves Wine's backtrace in the log of the product that started it.
  if [ -n "${world:-}" ] && [ -f "$world/product.log" ] && grep -q "Unhandled" "$world/product.log"; then
    echo "journey: a program crashed; the product's log says:" >&2
    grep -v "^Unzip\|^Bspatch" "$world/product.log" | tail -n 60 >&2
  fi
  exit 1
}
[ -x "$tool" ] || fail "$tool is missing: the Linux build's liveupdate-tool is the demo server (build it with cmake --build build --target liveupdate-tool)"
[ -n "${WINEPREFIX:-}" ] && [ -n "${DISPLAY:-}" ] || fail "WINEPREFIX and DISPLAY must be set"
# shellcheck source=../../scripts/demo_world.sh
source "$(dirname "$0")/../../scripts/demo_world.sh"
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

server_pid=
cleanup() {
  local code=$?
  # Every program of the prefix (the product, the updater, the installers) goes with its server.
  "$wineserver" -k 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ "$code" = 0 ] || say "the world stays in $world"
  exit "$code"
}
trap cleanup EXIT

# A Linux path as Wine's Z: drive names it.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

rm -rf "$world" "$WINEPREFIX"
rm -f "$shots"/journey-*.png
umask 022
mkdir -p "$shots" "$world/pki" "$world/release/files" "$world/products" "$world/work" \
  "$world/liveUpdateTest" "$world/updater"
pki=$world/pki
# The updater as the vendor installs it: its programs with their settings file beside them,
# the only one the elevated post-update program reads.
updater=$world/updater
cp "$bin/liveUpdate.exe" "$bin/postupdate.exe" "$bin/utilities.dll" "$bin/liveupdate-tool.exe" \
  "$updater/"

say "making the Wine prefix $WINEPREFIX"
"$wine" wineboot --init > "$world/wineboot.log" 2>&1
# As in the dialog's suites: the skins' Arial is DejaVu Sans, not a serif fallback.
"$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /t REG_SZ /d 'DejaVu Sans' /f \
  > /dev/null
# A crash prints its backtrace instead of waiting for a dialog nobody answers.
"$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f > /dev/null

# ---- the vendor's keys ---------------------------------------------------------------------
demo_vendor_keys "$pki" || fail "could not make the vendor's keys"
openssl x509 -in "$pki/ca.pem" -outform DER -out "$pki/ca.der"
# Installers are checked by their embedded signature against the machine's roots.
(cd "$pki" && "$wine" "$bin/lu_trust_root.exe" ca.der) || fail "the prefix did not take the demo CA"

# ---- the products --------------------------------------------------------------------------
# Quarlo Demo (id 50): 1.0.0.0 installed, 1.0.0.1 released as an incremental package.
demo_old=$world/products/QuarloDemo
demo_new=$world/staging/QuarloDemo-1.0.0.1
mkdir -p "$demo_old" "$demo_new/plugins"
cp "$demo/1.0.0.0/quarlo-demo.exe" "$demo_old/"
printf 'Quarlo Demo\r\nVersion 1.0.0.0\r\n' > "$demo_old/readme.txt"
# QSettings reads a backslash as an escape: the paths go with forward slashes.
cat > "$demo_old/quarlo-demo.ini" <<EOF
[General]
updater=$(winpath "$updater/liveUpdate.exe" | tr '\\' /)
work_folder=$(winpath "$world/work/QuarloDemo" | tr '\\' /)
registry_key=Quarlo Demo
client_type=50
language=ENU
skin=white
EOF
cp "$demo_old/quarlo-demo.ini" "$demo_new/"
cp "$demo/1.0.0.1/quarlo-demo.exe" "$demo_new/"
printf 'Quarlo Demo\r\nVersion 1.0.0.1\r\n' > "$demo_new/readme.txt"
printf 'New in 1.0.0.1: a greeting plug-in.\r\n' > "$demo_new/whatsnew.txt"
printf 'Hello from the new plug-in folder.\r\n' > "$demo_new/plugins/hello.txt"
# The plug-in's data does not compress: its download takes a moment at the server's rate.
head -c 60000 /dev/urandom > "$demo_new/plugins/greeting.dat"

# Quarlo Notes (id 51): 2.0.0.0 installed, 2.1.0.0 released only as a full installer.
notes=$world/products/QuarloNotes
mkdir -p "$notes"
printf 'Quarlo Notes 2.0.0.0\r\n' > "$notes/VERSION"
# Quarlo Backup (id 60) is not installed: its installer puts it under Program Files.
backup="$WINEPREFIX/drive_c/Program Files/Quarlo/Quarlo Backup"

register() {  # name id folder version
  local key="HKLM\\Software\\Quarlo\\$1"
  "$wine" reg add "$key" /v CID /t REG_SZ /d "$2" /f /reg:64 > /dev/null &&
    "$wine" reg add "$key" /v InstallPath /t REG_SZ /d "$(winpath "$3")" /f /reg:64 > /dev/null &&
    "$wine" reg add "$key" /v Version /t REG_SZ /d "$4" /f /reg:64 > /dev/null &&
    "$wine" reg add "$key" /v CopyAppName /t REG_SZ /d postupdate.exe /f /reg:64 > /dev/null ||
    fail "could not register $1"
}
register "Quarlo Demo" 50 "$demo_old" 1.0.0.0
register "Quarlo Notes" 51 "$notes" 2.0.0.0
registered_version() {  # name
  "$wine" reg query "HKLM\\Software\\Quarlo\\$1" /v Version /reg:64 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *Version *REG_SZ *//p'
}

# The installers, signed as the vendor signs them.
for installer in Quarlo_Notes_2100_setup Quarlo_Backup_3000_setup; do
  osslsigncode sign -certs "$pki/vendor.pem" -key "$pki/vendor.key" -h sha256 \
    -in "$demo/installers/$installer.exe" -out "$world/release/files/$installer.exe" > /dev/null
done

demo_advertisement "$world/release/files/ad.png"

# ---- the release server --------------------------------------------------------------------
echo '{ "products": [], "recommendations": [] }' > "$world/release/catalogue.json"
"$tool" serve "$world/release" --port 0 --rate "$rate" > "$world/server.log" 2>&1 &
server_pid=$!
url=$(demo_server_url "$world/server.log") || fail "the demo server did not start: $(cat "$world/server.log")"
say "release server at $url"

demo_publish "$tool" "$world/release/files" "$url" "$pki" "$demo_old" "$demo_new" exe \
  > "$world/publish.log" || fail "could not publish the release: $(cat "$world/publish.log")"
demo_catalogue "$url" exe > "$world/release/catalogue.json"

# Everything the updater asks for goes to the demo server.
{
  demo_settings "$url" "$pki/ca.pem" "$(winpath "$pki/ca.pem")"
  echo "test_switch_path=$(winpath "$world/liveUpdateTest")"
} > "$updater/liveupdate.ini"

# The prefix trusts what the vendor signed, and only that: the installers by their embedded
# signature, the package and the configurations by their detached ones.
verifies() {  # file [--package|--config]
  "$wine" "$updater/liveupdate-tool.exe" verify-signature "$(winpath "$1")" "${@:2}" > /dev/null 2>&1
}
files=$world/release/files
for signed in "Quarlo_Notes_2100_setup.exe" "Quarlo_Backup_3000_setup.exe" \
  "Quarlo_Demo_1000_1001_x64_update.zip --package" "50_1000_1001.cfg --config" \
  "Quarlo_Notes_2100_setup.cfg --config" "Quarlo_Backup_3000_setup.cfg --config"; do
  # shellcheck disable=SC2086
  verifies "$files/"$signed || fail "the signed ${signed%% *} does not verify in the prefix"
done
for installer in Quarlo_Notes_2100_setup Quarlo_Backup_3000_setup; do
  if verifies "$demo/installers/$installer.exe"; then
    fail "the unsigned $installer.exe verifies in the prefix"
  fi
done

# ---- screenshots and windows -------------------------------------------------------------
shot_number=0
shot() {  # state
  shot_number=$((shot_number + 1))
  local file
  file=$(printf '%s/journey-%02d-%s.png' "$shots" "$shot_number" "$1")
  import -window root "$file"
  say "screenshot $file"
  local earlier
  for earlier in "$shots"/journey-*.png; do
    [ "$earlier" = "$file" ] && continue
    local changed
    changed=$(compare -metric AE "$earlier" "$file" null: 2>&1 || true)
    [ "${changed%% *}" != 0 ] || fail "$file shows the same as $earlier"
  done
}
product_window() { xdotool search --onlyvisible --name '^Quarlo Demo$' | tail -n1; }
# Where the dialog's drawing starts on the screen, as X Y: all that is not the empty screen's
# black. Taken from the picture, not from the window's geometry, which under Wine may include
# the frame's shadow margin.
dialog_origin() {
  import -window root "$world/probe.png"
  convert "$world/probe.png" -format '%@' info: | sed 's/^[0-9]*x[0-9]*+\([0-9]*\)+\([0-9]*\)$/\1 \2/'
}
updater_window() { xdotool search --onlyvisible --class '^liveupdate\.exe$' | tail -n1; }
window_height() { xdotool getwindowgeometry --shell "$(updater_window)" | sed -n 's/^HEIGHT=//p'; }

# ---- the journey ---------------------------------------------------------------------------
say "starting Quarlo Demo 1.0.0.0 on display $DISPLAY"
QUARLO_DEMO_NO_AUTO_CHECK=1 "$wine" "$demo_old/quarlo-demo.exe" > "$world/product.log" 2>&1 &
wait_for 60 "the Quarlo Demo window" product_window
sleep 1
shot product-1.0.0.0

# The restart must bring a window of its own, not this one.
first_product=$(product_window)
demo_check_for_updates 60 90 2

read -r dx _ <<<"$(dialog_origin)"
demo_update_now "$world/probe.png" "$dx" 1
# The downloads come at the server's rate: the table shows their progress meanwhile.
sleep 2
shot updating

new_binary=$(sha256sum "$demo/1.0.0.1/quarlo-demo.exe" | cut -d' ' -f1)
demo_updated() {
  [ "$(sha256sum "$demo_old/quarlo-demo.exe" | cut -d' ' -f1)" = "$new_binary" ] &&
    [ -f "$demo_old/plugins/hello.txt" ] && grep -q 1.0.0.1 "$demo_old/readme.txt"
}
wait_for 180 "the new Quarlo Demo files, copied by postupdate.exe" demo_updated
wait_for 120 "Quarlo Notes 2.1.0.0 from its installer" grep -q 2.1.0.0 "$notes/VERSION"
wait_for 120 "the recommended Quarlo Backup from its installer" grep -q 3.0.0.0 "$backup/VERSION"
# The product is started again: a window of its own, not the one before the update.
product_restarted() { [ -n "$(product_window)" ] && [ "$(product_window)" != "$first_product" ]; }
wait_for 60 "the restarted Quarlo Demo" product_restarted
sleep 2
shot update-finished
# "Close" is the one filled button left.
read -r bx by bw bh <<< "$(demo_buttons_box "$world/probe.png")"
[ -n "${bh:-}" ] || fail "the updater's Close button is not on the screen"
xdotool mousemove --sync $((bx + bw / 2)) $((by + bh / 2)) click 1
no_updater_window() { [ -z "$(updater_window)" ]; }
wait_for 20 "the updater to close" no_updater_window
sleep 1
shot product-restarted

for product in "Quarlo Demo 1.0.0.1" "Quarlo Notes 2.1.0.0" "Quarlo Backup 3.0.0.0"; do
  [ "$(registered_version "${product% *}")" = "${product##* }" ] ||
    fail "the registry does not name $product"
done
ls "$world/release/received/"*.json > /dev/null 2>&1 || fail "no statistics arrived"
# ctest runs the world on Wine's checking heap; the programs' error output is the product's
# log (the updater, the copier and the installers inherit it).
faults=$(grep -E "err:heap|warn:heap" "$world/product.log" | head -n 5 || true)
[ -z "$faults" ] || fail "the checking heap reports frees of what is no block: $faults"
say "Quarlo Demo is now 1.0.0.1, Quarlo Notes 2.1.0.0, Quarlo Backup 3.0.0.0 installed;" \
  "$(ls "$world/release/received/"*.json | wc -l) statistics records arrived"
say "PASSED"
