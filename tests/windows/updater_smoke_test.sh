#!/usr/bin/env bash
# updater_smoke_test.sh WINE BIN_FOLDER OUT_FOLDER: liveUpdate.exe itself under Wine, on the
# display on_xvfb.sh gives it. A product starts it with its run configuration; with every server
# address refused the check fails, and the dialog must show that on the screen: a window of the
# dialog's size (800x150 in a one-pixel border at 96 dpi), drawn (not one colour), kept in
# OUT_FOLDER/updater-check-failed.png. A second start meanwhile ends by itself without a window
# (one instance per session), the close button ends the first one with exit code 0, and the
# log, in a folder whose name has letters of no ANSI code page, shows the updater and
# utilities.dll at work.
set -euo pipefail
wine=$1 bin=$2 out=$3
mkdir -p "$out"
shot=$out/updater-check-failed.png
rm -f "$shot"

# Letters outside every ANSI code page in the folder's name: the paths go through as UTF-8.
world=$(mktemp -d "${TMPDIR:-/tmp}/updater-smoke-Größe-日本.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$world"
}
trap cleanup EXIT
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Nothing listens on the discard port of the loopback address: every request is refused.
refused=http://127.0.0.1:9
cat > "$world/settings.ini" <<EOF
latest_version_url=$refused/update/get_latest_version.php
update_info_url=$refused/update/
statistics_url=$refused/api/common_json_post/
recommend_url=$refused/update/recommend.php
advertisement_url=$refused/recommend/
EOF
mkdir -p "$world/work"
printf '<run_config><current_run_config client_type="50" language_name="ENU" update_temp_path="%s\\" generate_log="true" auto_check="false"/></run_config>' \
  "$(windows_path "$world/work")" > "$world/run.xml"
export LIVEUPDATE_SETTINGS
LIVEUPDATE_SETTINGS=$(windows_path "$world/settings.ini")

fail=0
updater_windows() { xdotool search --onlyvisible --class liveupdate 2>/dev/null || true; }
# Waits up to `limit` half-seconds for the process to end; its exit code goes to $status, or
# "running".
wait_for_end() {  # pid limit
  status=running
  for _ in $(seq "$2"); do
    if ! kill -0 "$1" 2>/dev/null; then
      status=0
      wait "$1" || status=$?
      return
    fi
    sleep 0.5
  done
}

"$wine" "$bin/liveUpdate.exe" "$(windows_path "$world/run.xml")" &
first=$!
pids+=("$first")
window=""
for _ in $(seq 60); do
  window=$(updater_windows | tail -n1)
  [ -n "$window" ] && break
  sleep 0.5
done
[ -n "$window" ] || { echo "FAIL: the updater showed no window"; exit 1; }
# The failed check is the dialog's last state here: its message is shown once the requests have
# been refused, which takes well under the time given.
sleep 3
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "window ${WIDTH}x$HEIGHT at $X,$Y: $(xdotool getwindowname "$window")"
import -window root "$shot"
if [ "${WIDTH}x$HEIGHT" != 802x152 ]; then
  echo "FAIL: window ${WIDTH}x$HEIGHT, the dialog 800x150 in its border is 802x152"; fail=1
fi
colours=$(convert "$shot" -crop "${WIDTH}x$HEIGHT+$X+$Y" +repage -format '%k' info:)
if [ "$colours" -lt 50 ]; then
  echo "FAIL: the window holds $colours colours: nothing drawn"; fail=1
fi

"$wine" "$bin/liveUpdate.exe" "$(windows_path "$world/run.xml")" &
second=$!
pids+=("$second")
wait_for_end "$second" 60
if [ "$status" != 0 ]; then
  echo "FAIL: the second instance: $status (expected to end by itself with 0)"; fail=1
fi
if [ "$(updater_windows | wc -l)" != 1 ]; then
  echo "FAIL: $(updater_windows | wc -l) updater windows while one instance runs"; fail=1
fi

# The close button in the dialog's top right corner, 33 pixels from either edge at 96 dpi.
xdotool mousemove --sync $((X + WIDTH - 33)) $((Y + 33)) click 1
wait_for_end "$first" 60
if [ "$status" != 0 ]; then
  echo "FAIL: the updater after its close button: $status (expected 0)"; fail=1
fi

log=$world/work/updateLog/update.log
grep -q 'app info: app(version' "$log" || { echo "FAIL: no start banner in update.log"; fail=1; }
grep -qF "arg 1:$(windows_path "$world/run.xml")," "$log" ||
  { echo "FAIL: the run configuration's path is not in the banner as given"; fail=1; }
grep -q 'get lastest version for .* net fail' "$log" || { echo "FAIL: no failed check in update.log"; fail=1; }
# utilities.dll writes its own log beside the updater's once it is loaded.
[ -s "$world/work/updateLog/utilities.log" ] || { echo "FAIL: utilities.dll wrote no log"; fail=1; }
exit $fail
