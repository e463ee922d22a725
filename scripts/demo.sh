#!/usr/bin/env bash
# The whole journey of an update on your own screen.
#
#   scripts/demo.sh              on your desktop: Quarlo Demo 1.0.0.0 starts, finds its update,
#                                and you press "Update Now" yourself
#   scripts/demo.sh --headless   under Xvfb: the update is clicked through as a person would,
#                                each state is saved as a screenshot, and the script exits 0
#                                only when the product folder holds the new version
#   --keep                       keep the demo world afterwards
#   --no-build                   use the programs already built in $BUILD_DIR (default build/)
#   --dpi N                      headless: the screen's dots per inch (default 96)
#   --screen WIDTHxHEIGHT        headless: the screen's size (default 1280x1024)
#   --rate BYTES_PER_SECOND      the demo server's download rate, so that each state lasts long
#                                enough to be seen (default 10000: the check takes about two
#                                seconds, the downloads of the update about eight)
#
# It installs what it needs, builds, creates a demo world in a temporary folder (a file
# registry with two installed products, a release folder with their new versions, a
# recommended product, an advertisement, a test CA as the trust store and a settings file
# pointing everything at 127.0.0.1), starts the demo update server and then the product.
# Everything it started is stopped when it ends, also on Ctrl+C.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
headless=0
keep=0
build_first=1
dpi=96
screen=1280x1024
rate=10000
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) headless=1 ;;
    --keep) keep=1 ;;
    --no-build) build_first=0 ;;
    --dpi) dpi=${2:-}; shift ;;
    --rate) rate=${2:-}; shift ;;
    --screen) screen=${2:-}; shift ;;
    -h|--help) sed -n '2,23p' "$0"; exit 0 ;;
    *) echo "demo: unknown option $1" >&2; exit 1 ;;
  esac
  [ $# -gt 0 ] && shift
done
[[ "$dpi" =~ ^[0-9]+$ ]] && [ "$dpi" -ge 48 ] && [ "$dpi" -le 480 ] || { echo "demo: --dpi takes 48 to 480" >&2; exit 1; }
[[ "$screen" =~ ^[0-9]{3,4}x[0-9]{3,4}$ ]] || { echo "demo: --screen takes WIDTHxHEIGHT" >&2; exit 1; }
[[ "$rate" =~ ^[0-9]+$ ]] && [ "$rate" -gt 0 ] || { echo "demo: --rate takes bytes per second" >&2; exit 1; }
[ -z "${DISPLAY:-}" ] && headless=1

say() { printf '\033[1mdemo:\033[0m %s\n' "$*"; }
fail() { printf 'demo: FAILED: %s\n' "$*" >&2; exit 1; }
# shellcheck source=demo_world.sh
source "$here/scripts/demo_world.sh"

# ---- build ---------------------------------------------------------------------------------
if [ "$build_first" = 1 ]; then
  bash "$here/scripts/install-deps.sh"
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target liveUpdate postupdate utilities liveupdate-tool \
    quarlo-demo-1.0.0.0 quarlo-demo-1.0.0.1 >/dev/null
fi
bin=$build/bin
tool=$bin/liveupdate-tool

# ---- processes and clean-up ----------------------------------------------------------------
# The world is made as an installer makes its files: run as root, the post-update program takes
# its settings and product folders only from files and folders nobody else can write.
umask 022
world=$(mktemp -d "${TMPDIR:-/tmp}/liveupdate-demo.XXXXXX")
shots=$world/screenshots
pids=()
# Starts a program in the background and lets the shell forget it as a job, so that its end is
# never reported ("Killed"); the clean-up stops it by its id.
start() {  # log-file program args...
  local log=$1
  shift
  "$@" > "$log" 2>&1 &
  pids+=($!)
  disown $!
}
stop_all() {  # signal
  # The products, their updater and the server all name the demo world on their command line.
  pkill "-$1" -f "$world/" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "-$1" "$pid" 2>/dev/null || true; done
}
cleanup() {
  local code=$?
  trap - EXIT INT TERM
  stop_all TERM
  for _ in $(seq 30); do
    local alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    pgrep -f "$world/" >/dev/null 2>&1 && alive=1
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  stop_all KILL
  if [ "$keep" = 1 ] || [ "$code" != 0 ]; then
    say "the demo world stays in $world (screenshots in $shots)"
  else
    find "$world" -mindepth 1 -maxdepth 1 ! -name screenshots -exec rm -rf {} +
    say "screenshots are in $shots"
  fi
  exit "$code"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- the demo world ------------------------------------------------------------------------
say "creating the demo world in $world"
mkdir -p "$shots" "$world/pki" "$world/release/files" "$world/products" "$world/work" \
  "$world/registry/HKLM/Software/Quarlo" "$world/liveUpdateTest"
pki=$world/pki
reg=$world/registry/HKLM/Software/Quarlo

demo_vendor_keys "$pki" || fail "could not make the demo's keys"

# An installer script that puts `payload` into `dest` and records the version in the registry.
make_installer() {  # path dest version registry-key payload-folder
  local path=$1 dest=$2 version=$3 key=$4 payload=$5
  {
    printf '#!/bin/sh\n# Demo installer: accepts /very_silent /silent /desktop /runapp /NOCLOSEAPPLICATIONS.\n'
    printf 'set -e\nmkdir -p %q\n' "$dest"
    printf 'base64 -d <<"PAYLOAD" | tar -xz -C %q\n' "$dest"
    tar -cz -C "$payload" . | base64
    printf 'PAYLOAD\n'
    printf "sed -i 's/^Version=.*/Version=%s/' %q\n" "$version" "$key"
    printf 'grep -q "^CID=" %q\n' "$key"
  } > "$path"
  chmod +x "$path"
}

# Quarlo Demo (id 50): 1.0.0.0 installed, 1.0.0.1 released as an incremental package.
demo_old=$world/products/QuarloDemo
demo_new=$world/staging/QuarloDemo-1.0.0.1
mkdir -p "$demo_old" "$demo_new/plugins"
cp "$build/demo/1.0.0.0/quarlo-demo" "$demo_old/"
printf 'Quarlo Demo\nVersion 1.0.0.0\n' > "$demo_old/readme.txt"
cat > "$demo_old/quarlo-demo.ini" <<EOF
[General]
updater=$bin/liveUpdate
work_folder=$world/work/QuarloDemo
registry_key=$reg/Quarlo Demo.ini
client_type=50
language=ENU
skin=white
EOF
cp "$demo_old/quarlo-demo.ini" "$demo_new/"
cp "$build/demo/1.0.0.1/quarlo-demo" "$demo_new/"
printf 'Quarlo Demo\nVersion 1.0.0.1\n' > "$demo_new/readme.txt"
printf 'New in 1.0.0.1: a greeting plug-in.\n' > "$demo_new/whatsnew.txt"
printf 'Hello from the new plug-in folder.\n' > "$demo_new/plugins/hello.txt"
# The plug-in's data does not compress: its download takes a few seconds at the demo's rate.
head -c 30000 /dev/urandom > "$demo_new/plugins/greeting.dat"
printf 'CID=50\nInstallPath=%s\nVersion=1.0.0.0\nCopyAppName=postupdate\n' "$demo_old" \
  > "$reg/Quarlo Demo.ini"

# Quarlo Notes (id 51): 2.0.0.0 installed, 2.1.0.0 released only as a full installer.
notes=$world/products/QuarloNotes
mkdir -p "$notes" "$world/staging/notes"
printf 'Quarlo Notes 2.0.0.0\n' > "$notes/VERSION"
printf 'CID=51\nInstallPath=%s\nVersion=2.0.0.0\nCopyAppName=postupdate\n' "$notes" \
  > "$reg/Quarlo Notes.ini"
printf 'Quarlo Notes 2.1.0.0\n' > "$world/staging/notes/VERSION"
head -c 30000 /dev/urandom > "$world/staging/notes/help.dat"
make_installer "$world/release/files/Quarlo_Notes_2100_setup.sh" "$notes" 2.1.0.0 \
  "$reg/Quarlo Notes.ini" "$world/staging/notes"

# Quarlo Backup (id 60): not installed, offered as a recommendation.
backup=$world/products/QuarloBackup
mkdir -p "$world/staging/backup"
printf 'Quarlo Backup 3.0.0.0\n' > "$world/staging/backup/VERSION"
printf 'CID=60\nInstallPath=%s\nVersion=0\n' "$backup" > "$world/staging/backup.ini"
make_installer "$world/release/files/Quarlo_Backup_3000_setup.sh" "$backup" 3.0.0.0 \
  "$reg/Quarlo Backup.ini" "$world/staging/backup"
# (sed's "i" text drops backslashes, so the paths are single-quoted, not %q-escaped.)
sed -i "2i cp '$world/staging/backup.ini' '$reg/Quarlo Backup.ini'" \
  "$world/release/files/Quarlo_Backup_3000_setup.sh"

demo_advertisement "$world/release/files/ad.png"

# The release server on a free port; its first line names its address.
cat > "$world/release/catalogue.json" <<'EOF'
{ "products": [], "recommendations": [] }
EOF
start "$world/server.log" "$tool" serve "$world/release" --port 0 --rate "$rate"
url=$(demo_server_url "$world/server.log") || fail "the demo server did not start: $(cat "$world/server.log")"
say "demo update server at $url"

demo_publish "$tool" "$world/release/files" "$url" "$pki" "$demo_old" "$demo_new" sh ||
  fail "could not publish the release"
demo_catalogue "$url" sh > "$world/release/catalogue.json"

# Everything the updater asks for goes to the demo server; the products run with it.
{
  demo_settings "$url" "$pki/ca.pem" "$pki/ca.pem"
  printf 'registry_root=%s\ntest_switch_path=%s\nelevate_command=env\n' "$world/registry" \
    "$world/liveUpdateTest"
} > "$world/liveupdate.ini"
export LIVEUPDATE_SETTINGS=$world/liveupdate.ini

# ---- on the user's desktop -----------------------------------------------------------------
if [ "$headless" = 0 ]; then
  say "starting Quarlo Demo 1.0.0.0; the updater appears when it has found the updates."
  say "Press \"Update Now\" and watch. Ctrl+C ends the demo."
  "$demo_old/quarlo-demo" > "$world/product.log" 2>&1 || true
  exit 0
fi

# ---- headless: Xvfb, clicks and screenshots ------------------------------------------------
# Xvfb has no compositing manager: the updater's frame is a plain border there, no shadow.
Xvfb -displayfd 5 -screen 0 "${screen}x24" -dpi "$dpi" -nolisten tcp 5>"$world/display" 2>"$world/xvfb.log" &
pids+=($!)
disown $!
for _ in $(seq 200); do [ -s "$world/display" ] && break; sleep 0.1; done
[ -s "$world/display" ] || fail "Xvfb did not start: $(cat "$world/xvfb.log")"
export DISPLAY=:$(cat "$world/display")
# Xvfb rounds its density through millimetres (144 becomes 143): Qt takes the exact one.
export QT_FONT_DPI=$dpi
# The updater scales its lengths by the screen's dots per inch, truncated, over 96.
scale=$(awk -v d="$dpi" 'BEGIN { print d / 96 }')
shot_number=0
last_shot=
shot() {
  shot_number=$((shot_number + 1))
  local file
  file=$(printf '%s/%02d-%s.png' "$shots" "$shot_number" "$1")
  import -window root "$file"
  say "screenshot $file"
  # Each state must look different from the one before it.
  if [ -n "$last_shot" ]; then
    local changed
    changed=$(compare -metric AE "$last_shot" "$file" null: 2>&1 || true)
    [ "${changed%% *}" != 0 ] || fail "$file shows the same as $last_shot"
  fi
  last_shot=$file
}
updater_window() { xdotool search --onlyvisible --class liveUpdate | tail -n1; }
product_window() { xdotool search --onlyvisible --name '^Quarlo Demo$' | tail -n1; }
window_height() { xdotool getwindowgeometry --shell "$(updater_window)" | sed -n 's/^HEIGHT=//p'; }

say "starting Quarlo Demo 1.0.0.0 on display $DISPLAY"
QUARLO_DEMO_NO_AUTO_CHECK=1 start "$world/product.log" "$demo_old/quarlo-demo"
wait_for 20 "Quarlo Demo" product_window
shot product-1.0.0.0

# "Check for updates" starts the updater with its window shown; the rate-limited download of
# the advertisement keeps it checking for a moment.
demo_check_for_updates 20 60 1

eval "$(xdotool getwindowgeometry --shell "$(updater_window)")"
demo_update_now "$world/probe.png" "$X" "$scale"
# The downloads come at the demo server's rate: the table shows their progress meanwhile.
sleep 2
shot updating

new_binary=$(sha256sum "$build/demo/1.0.0.1/quarlo-demo" | cut -d' ' -f1)
demo_updated() {
  [ "$(sha256sum "$demo_old/quarlo-demo" | cut -d' ' -f1)" = "$new_binary" ] &&
    [ -f "$demo_old/plugins/hello.txt" ] && grep -q 1.0.0.1 "$demo_old/readme.txt"
}
wait_for 120 "the new Quarlo Demo files" demo_updated
wait_for 60 "Quarlo Notes 2.1.0.0" grep -q 2.1.0.0 "$notes/VERSION"
wait_for 60 "the recommended Quarlo Backup" grep -q 3.0.0.0 "$backup/VERSION"
sleep 2
shot update-finished
wait_for 30 "the restarted Quarlo Demo" pgrep -f "$demo_old/quarlo-demo"
# "Close" is the one filled button left.
read -r bx by bw bh <<<"$(demo_buttons_box "$world/probe.png")"
[ -n "${bh:-}" ] || fail "the updater's Close button is not on the screen"
xdotool mousemove --sync $((bx + bw / 2)) $((by + bh / 2)) click 1
no_updater_window() { [ -z "$(updater_window)" ]; }
wait_for 10 "the updater to close" no_updater_window
shot product-restarted

grep -q '^Version=1.0.0.1' "$reg/Quarlo Demo.ini" || fail "the registry still names the old version"
ls "$world/release/received/"*.json >/dev/null 2>&1 || fail "no statistics arrived"
say "Quarlo Demo is now 1.0.0.1, Quarlo Notes 2.1.0.0, Quarlo Backup 3.0.0.0 installed; $(ls "$world/release/received/"*.json | wc -l) statistics records arrived"
say "PASSED"
