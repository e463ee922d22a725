#!/usr/bin/env bash
# Download speed of `liveupdate-tool download` against `curl -o`, both fetching from the same
# local server on 127.0.0.1 in one run:
#   1. a 1 GiB target, unthrottled: ours (4 ranges, SHA-256 checked) vs curl -o  (goal <= 1.1)
#   2. each connection limited to 20 MB/s: ours with 4 ranges vs curl            (goal <= 0.35)
#   3. verified, 512 MiB: ours with the SHA-256 and 4 MiB piece hashes that make-installer-cfg
#      writes vs curl -o followed by sha256sum                                   (goal <= 0.7)
# Each case runs ROUNDS rounds (default 10); a round times curl, then ours, and its ratio
# ours/curl counts on its own: the goal must hold in every round. Prints each round's ratio,
# then the median and the spread (best, worst).
#
# usage: bench/download.sh [BUILD_DIR]     (default: build; needs bin/liveupdate-tool and
#                                           bin/libutilities.so there, python3 and curl)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
tool=$build/bin/liveupdate-tool
[[ -x $tool && -f $build/bin/libutilities.so ]] || { echo "build $build first" >&2; exit 1; }
command -v curl >/dev/null && command -v python3 >/dev/null || { echo "needs curl and python3" >&2; exit 1; }

BIG_MIB=${BIG_MIB:-1024}
THROTTLED_MIB=${THROTTLED_MIB:-200}
VERIFIED_MIB=${VERIFIED_MIB:-512}
ROUNDS=${ROUNDS:-10}
RATE=${RATE:-20000000}   # bytes per second per connection in case 2

work=$(mktemp -d "${TMPDIR:-/tmp}/lu-bench-XXXXXX")
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A threaded HTTP/1.1 file server with single byte ranges and an optional per-connection rate.
cat > "$work/server.py" <<'PY'
import http.server, os, re, socketserver, sys, time

root, port_file, rate = sys.argv[1], sys.argv[2], int(sys.argv[3])

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = os.path.join(root, os.path.basename(self.path.split("?")[0]))
        try:
            f = open(path, "rb")
        except OSError:
            self.send_error(404)
            return
        with f:
            size = os.fstat(f.fileno()).st_size
            start, end, status = 0, size - 1, 200
            m = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
            if m:
                start = int(m.group(1))
                end = min(int(m.group(2)) if m.group(2) else size - 1, size - 1)
                if start > end:
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */%d" % size)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                status = 206
            length = end - start + 1
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("Content-Length", str(length))
            if status == 206:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
            self.end_headers()
            self.wfile.flush()
            try:
                if rate == 0:
                    self.connection.sendfile(f, start, length)
                    return
                began, sent, chunk = time.monotonic(), 0, 65536
                while sent < length:
                    n = min(chunk, length - sent)
                    self.connection.sendall(os.pread(f.fileno(), n, start + sent))
                    sent += n
                    delay = began + sent / rate - time.monotonic()
                    if delay > 0:
                        time.sleep(delay)
            except (BrokenPipeError, ConnectionResetError):
                pass

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # clients closing kept-alive connections

server = Server(("127.0.0.1", 0), Handler)
with open(port_file, "w") as out:
    out.write(str(server.server_address[1]))
server.serve_forever()
PY

start_server() {  # RATE
  [[ -n $server_pid ]] && { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; }
  rm -f "$work/port"
  python3 "$work/server.py" "$work/www" "$work/port" "$1" &
  server_pid=$!
  for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.05; done
  port=$(cat "$work/port")
}

make_target() {  # MIB
  head -c "$(($1 * 1048576))" /dev/urandom > "$work/www/target.bin"
  local size sha
  size=$(stat -c %s "$work/www/target.bin")
  sha=$(sha256sum "$work/www/target.bin" | cut -d' ' -f1)
  printf '<download size="%s" sha256="%s" segments="4">\n  <source url="http://127.0.0.1:PORT/target.bin" kind="cdn"/>\n</download>\n' \
    "$size" "$sha" > "$work/www/setup_x64.cfg.in"
}

# The configuration a vendor publishes: SHA-256 and piece hashes, by make-installer-cfg.
make_verified_cfg() {
  "$tool" make-installer-cfg "$work/www/target.bin" "$work/www/setup_x64.cfg.in" \
    --source "http://127.0.0.1:PORT/" >/dev/null 2>&1 || { echo "make-installer-cfg failed" >&2; exit 1; }
  grep -q '<pieces length="4194304">' "$work/www/setup_x64.cfg.in" || { echo "no piece hashes" >&2; exit 1; }
}

seconds() { date +%s.%N; }

# Each timed run starts with no dirty page cache: the kernel writes back in the background once
# dirty pages pass a share of memory, and without the sync that write-back (of the target made
# a moment ago, or of the other tool's output) would land inside whichever run crosses the line.
time_curl() {  # [--sha256]
  rm -f "$work/out/curl.bin"
  sync
  local t0; t0=$(seconds)
  curl -sf -o "$work/out/curl.bin" "http://127.0.0.1:$port/target.bin"
  [[ ${1:-} == --sha256 ]] && sha256sum "$work/out/curl.bin" >/dev/null
  echo "$(seconds) - $t0" | bc -l
}

time_ours() {
  rm -rf "$work/out/ours"
  sed "s/PORT/$port/" "$work/www/setup_x64.cfg.in" > "$work/www/setup_x64.cfg"
  sync
  local t0; t0=$(seconds)
  "$tool" download "http://127.0.0.1:$port/setup_x64.cfg" "$work/out/ours" target.bin >/dev/null 2>"$work/ours.err" \
    || { cat "$work/ours.err" >&2; exit 1; }
  echo "$(seconds) - $t0" | bc -l
}

run_case() {  # LABEL GOAL [--sha256]
  local label=$1 goal=$2 curl_arg=${3:-} c o ratios=() line=""
  for ((round = 1; round <= ROUNDS; round++)); do
    c=$(time_curl "$curl_arg"); o=$(time_ours)
    cmp -s "$work/www/target.bin" "$work/out/ours/target.bin" || { echo "$label: wrong bytes" >&2; exit 1; }
    ratios+=("$(echo "$o / $c" | bc -l)")
    line+=$(printf ' %.2f' "${ratios[-1]}")
    printf '  round %2d: curl %6.2f s  ours %6.2f s  ratio %.2f\n' "$round" "$c" "$o" "${ratios[-1]}" >&2
  done
  local sorted median best worst over
  sorted=$(printf '%s\n' "${ratios[@]}" | sort -g)
  median=$(echo "$sorted" | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}')
  best=$(echo "$sorted" | head -1); worst=$(echo "$sorted" | tail -1)
  over=$(printf '%s\n' "${ratios[@]}" | awk -v g="$goal" '$1 > g {n++} END {print n+0}')
  printf '%-40s median %.2f  best %.2f  worst %.2f  goal <= %s  rounds over the goal: %d of %d\n' \
    "$label" "$median" "$best" "$worst" "$goal" "$over" "$ROUNDS"
  printf '%-40s ratios:%s\n' "" "$line"
}

command -v bc >/dev/null || { echo "needs bc" >&2; exit 1; }
mkdir -p "$work/www" "$work/out"
echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"

make_target "$BIG_MIB"
start_server 0
run_case "$BIG_MIB MiB, unthrottled" 1.1

make_target "$THROTTLED_MIB"
start_server "$RATE"
run_case "$THROTTLED_MIB MiB, $((RATE / 1000000)) MB/s per connection" 0.35

make_target "$VERIFIED_MIB"
make_verified_cfg
start_server 0
run_case "$VERIFIED_MIB MiB verified (sha256 + pieces)" 0.7 --sha256
echo "load after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
