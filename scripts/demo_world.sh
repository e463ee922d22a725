# The pieces of the demo world that the Linux demo (scripts/demo.sh) and the Windows journey
# (tests/windows/demo_journey.sh) share, sourced by both: the vendor's keys, the advertisement,
# the published package and download configurations, the release catalogue, the settings that
# send the updater to the demo server, finding the updater's buttons and waiting for a state.
# Each function takes what it needs as arguments and returns non-zero when a step fails;
# wait_for calls the caller's `fail`.

# demo_vendor_keys PKI: PKI/ca.pem (and ca.key), a CA that only this world trusts, and
# PKI/vendor.pem (and vendor.key), the vendor's code-signing certificate issued by it. RSA keys:
# on Windows the same certificate signs the installers for Authenticode.
demo_vendor_keys() {
  local pki=$1
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quarlo Demo CA" \
    -keyout "$pki/ca.key" -out "$pki/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
    2>/dev/null &&
    openssl req -newkey rsa:2048 -nodes -subj "/CN=Quarlo Vendor" \
      -keyout "$pki/vendor.key" -out "$pki/vendor.csr" 2>/dev/null &&
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
      > "$pki/vendor.ext" &&
    openssl x509 -req -in "$pki/vendor.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" \
      -CAcreateserial -days 2 -extfile "$pki/vendor.ext" -out "$pki/vendor.pem" 2>/dev/null
}

# demo_advertisement FILE: the advertisement picture.
demo_advertisement() {
  # The font is named by path (fonts-dejavu-core): ImageMagick has no default font of its own.
  convert -size 600x90 gradient:'#00aeff'-'#0060c0' -fill white -pointsize 30 -gravity center \
    -font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
    -annotate 0 'Quarlo Spring Offer: 30% off' "$1"
}

# demo_server_url LOG: waits for the release server's first line in LOG and prints the address
# it names, without a trailing slash; fails when none comes.
demo_server_url() {
  local log=$1 url
  for _ in $(seq 100); do grep -q '^serving' "$log" && break; sleep 0.1; done
  url=$(sed -n 's/^serving .* at \(http[^ ]*\)$/\1/p' "$log" | head -n1)
  [ -n "$url" ] && echo "${url%/}"
}

# demo_publish TOOL FILES URL PKI OLD NEW SUFFIX: into the release's FILES folder, Quarlo Demo's
# incremental package from OLD (1.0.0.0) to NEW (1.0.0.1) and the download configurations of the
# installers Quarlo_Notes_2100_setup.SUFFIX and Quarlo_Backup_3000_setup.SUFFIX already there,
# all signed by the vendor's key in PKI. Each configuration names its product and version.
demo_publish() {
  local tool=$1 files=$2 url=$3 pki=$4 old=$5 new=$6 suffix=$7
  local sign=(--key "$pki/vendor.key" --cert "$pki/vendor.pem")
  "$tool" make-package "$old" "$new" "$files" --client 50 --from 1.0.0.0 --to 1.0.0.1 \
    --product-name "Quarlo Demo" --source "$url/files/" "${sign[@]}" || return 1
  local release product client version
  for release in "Quarlo_Notes_2100 51 2.1.0.0" "Quarlo_Backup_3000 60 3.0.0.0"; do
    read -r product client version <<<"$release"
    "$tool" make-installer-cfg "$files/${product}_setup.$suffix" "$files/${product}_setup.cfg" \
      --client "$client" --version "$version" --source "$url/files/${product}_setup.$suffix" \
      "${sign[@]}" || return 1
  done
}

# demo_catalogue URL SUFFIX: the release catalogue (Quarlo Demo 1.0.0.1, Quarlo Notes 2.1.0.0
# by its installer, Quarlo Backup recommended, the advertisement) on stdout.
demo_catalogue() {
  local url=$1 suffix=$2
  cat <<EOF
{
  "products": [
    { "client_id": "50", "name": "Quarlo Demo", "version": "1.0.0.1", "date": "2026-12-14",
      "changes": ["Quarlo Demo 1.0.0.1", "A greeting plug-in", "Shows its new version"],
      "history": [ { "version": "1.0.0.0", "date": "2026-06-01", "changes": ["First release"] } ] },
    { "client_id": "51", "name": "Quarlo Notes", "version": "2.1.0.0", "date": "2026-12-10",
      "installer": "Quarlo_Notes_2100_setup.$suffix", "installer_cfg": "Quarlo_Notes_2100_setup.cfg",
      "changes": ["Quarlo Notes 2.1", "Faster search", "Dark theme"] }
  ],
  "recommendations": [
    { "client_id": "60", "name": "Quarlo Backup", "version": "3.0.0.0",
      "installer_cfg": "Quarlo_Backup_3000_setup.cfg",
      "page_link": "$url/history.html?client_id=60",
      "description": "Back up files, folders and whole disks on a schedule." }
  ],
  "advertisement": { "image": "ad.png", "link": "$url/history.html?client_id=50",
                     "title": "Spring offer", "ad_version": 1, "show_policy": "always" }
}
EOF
}

# demo_settings URL CA_PEM TRUST_STORE: the settings that send every request of the updater to
# the demo server and trust the world's CA (TRUST_STORE: CA_PEM as the updater names it), on
# stdout; the platform's own settings follow them.
demo_settings() {
  local url=$1 ca=$2 store=$3
  cat <<EOF
server_domain=127.0.0.1
latest_version_url=$url/update/get_latest_version.php
update_info_url=$url/update/
recommend_url=$url/update/recommend.php
advertisement_url=$url/recommend/
history_url=$url/history.html?client_id=%1
statistics_url=$url/api/common_json_post/
trust_store=$store
trusted_signers=$(openssl x509 -noout -fingerprint -sha256 -in "$ca" | sed 's/.*=//')
EOF
}

# demo_buttons_box PROBE: the bounding box on the screen of the updater's filled push buttons
# ("Update Now", "Cancel", later "Close"), as X Y WIDTH HEIGHT, through a screenshot in PROBE.
# They are the only areas of the white skin's button blue (the table's progress lines share it,
# but they are thin and are opened away).
demo_buttons_box() {
  import -window root "$1" &&
    convert "$1" -fill black +opaque '#005bfd' -fill white -opaque '#005bfd' \
      -morphology Open Square:3 -format '%@' info: |
    sed 's/^\([0-9]*\)x\([0-9]*\)+\([0-9]*\)+\([0-9]*\)$/\3 \4 \1 \2/'
}

# demo_check_for_updates WINDOW_WAIT CHECK_WAIT SETTLE: presses "Check for updates" in the
# product's window (its only focusable widget, so it has the focus) and takes the "checking"
# shot once the updater's window is there (within WINDOW_WAIT seconds), then the
# "updates-found" shot once the dialog has grown from its tip layout to the table of new
# versions (within CHECK_WAIT) and SETTLE seconds more have let the advertisement and the
# recommendations arrive. The caller names product_window, updater_window, window_height and
# shot.
demo_check_for_updates() {
  local window_wait=$1 check_wait=$2 settle=$3 tips_height
  xdotool windowfocus --sync "$(product_window)" key space
  wait_for "$window_wait" "the updater's window" updater_window
  shot checking
  tips_height=$(window_height)
  window_grown() { [ "$(window_height)" -gt "$tips_height" ]; }
  wait_for "$check_wait" "the new versions" window_grown
  sleep "$settle"
  shot updates-found
}

# demo_update_now PROBE DIALOG_X SCALE: ticks the recommended Quarlo Backup and clicks "Update
# Now" in the updater whose drawing starts at DIALOG_X on the screen, drawn at SCALE (1 at 96
# dpi); PROBE is a scratch screenshot. The recommendation's check box sits at the left of its
# list, a fixed distance above the buttons, inside the frame's one-pixel border; "Update Now" is
# the left one of the two filled buttons.
demo_update_now() {
  local probe=$1 dialog_x=$2 scale=$3 bx by bw bh
  at_scale() { awk -v n="$1" -v s="$scale" 'BEGIN { printf "%d", n * s }'; }
  read -r bx by bw bh <<<"$(demo_buttons_box "$probe")"
  [ -n "${bh:-}" ] || fail "the updater's buttons are not on the screen"
  xdotool mousemove --sync $((dialog_x + 1 + $(at_scale 42))) $((by - $(at_scale 90))) click 1
  say "ticked the recommended Quarlo Backup"
  sleep 0.5
  xdotool mousemove --sync $((bx + $(at_scale 20))) $((by + bh / 2)) click 1
  say "clicked \"Update Now\" at $((bx + $(at_scale 20))),$((by + bh / 2))"
}

# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND until it succeeds; after SECONDS, fails
# naming DESCRIPTION.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  for _ in $(seq $((seconds * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "timed out waiting for $what"
}
