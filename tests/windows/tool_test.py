#!/usr/bin/env python3
"""liveupdate-tool.exe end to end under Wine: `download` through utilities.dll against a real
HTTP server on 127.0.0.1 (resume after a kill, several sources, a bad piece, a wrong
Content-Range), and `apply-package` on a package with a patched file, a replaced file and a
folder package.

Usage: tool_test.py WINE_LOADER BIN_DIR. The Wine prefix comes from the environment (ctest
sets it). Exits non-zero with the failing case's name when anything fails.
"""

import bz2
import collections
import hashlib
import http.server
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

WINE, BIN = sys.argv[1], sys.argv[2]
PIECE = 64 * 1024  # several pieces per file, above the engine's smallest piece length


def sample(size, seed):
    """Bytes that do not repeat within a piece, so that a shifted range cannot match."""
    out = bytearray()
    state = seed
    while len(out) < size:
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out += state.to_bytes(4, "little")
    return bytes(out[:size])


class Handler(http.server.BaseHTTPRequestHandler):
    """GET /MODE/NAME with byte ranges. Modes: good; slow (a few KiB at a time); badpiece (one
    byte of the second piece flipped); badrange (a 206 whose Content-Range starts one byte
    late)."""

    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        parts = self.path.strip("/").split("/")
        body = self.server.files.get(parts[-1]) if len(parts) == 2 else None
        if body is None:
            self.send_error(404)
            return
        mode = parts[0]
        if mode == "badpiece":
            body = bytearray(body)
            body[PIECE + 5] ^= 0xFF
            body = bytes(body)
        start, end = 0, len(body) - 1
        wanted = self.headers.get("Range")
        if wanted:
            first, _, last = wanted.replace("bytes=", "").partition("-")
            start = int(first)
            end = min(int(last), end) if last else end
        shown = start + 1 if mode == "badrange" and wanted else start
        self.send_response(206 if wanted else 200)
        if wanted:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (shown, end, len(body)))
        self.send_header("Content-Length", str(end - start + 1))
        self.end_headers()
        data = body[start:end + 1]
        step = 4096 if mode == "slow" else len(data)
        try:
            for at in range(0, len(data), max(step, 1)):
                self.wfile.write(data[at:at + step])
                with self.server.lock:
                    self.server.served[mode] += len(data[at:at + step])
                if mode == "slow":
                    time.sleep(0.02)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that drops its connection (a killed download, a refused range) is expected.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def download_config(size, digest, urls, pieces=None):
    sources = "".join('  <source url="%s" kind="cdn"/>\n' % url for url in urls)
    hashes = ""
    if pieces:
        hashes = '  <pieces length="%d">%s</pieces>\n' % (
            PIECE, "".join("<hash>%s</hash>" % h for h in pieces))
    return ('<download size="%d" sha256="%s" segments="2">\n%s%s</download>\n' %
            (size, digest, sources, hashes)).encode()


def recorded_bytes(state):
    """The bytes a download's state file records as present; 0 while there is none."""
    try:
        with open(state) as lines:
            return sum(int(line.split()[3]) for line in lines if line.startswith("segment "))
    except (OSError, ValueError, IndexError):
        return 0


def piece_hashes(data):
    return [hashlib.sha256(data[at:at + PIECE]).hexdigest() for at in range(0, len(data), PIECE)]


def bsdiff40(old, new):
    """A one-entry BSDIFF40 patch: the common length as difference bytes, the rest as extra."""
    common = min(len(old), len(new))
    diff = bytes((new[i] - old[i]) & 0xFF for i in range(common))
    extra = new[common:]

    def offt(value):
        return struct.pack("<Q", abs(value)) if value >= 0 else struct.pack(
            "<Q", abs(value) | (1 << 63))

    ctrl = bz2.compress(offt(common) + offt(len(extra)) + offt(0))
    diff = bz2.compress(diff)
    return b"BSDIFF40" + offt(len(ctrl)) + offt(len(diff)) + offt(len(new)) + ctrl + diff + \
        bz2.compress(extra)


def zip_bytes(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            archive.writestr(name, data)
    return out.getvalue()


class ToolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(("127.0.0.1", 0), Handler)
        # The bytes sent, by mode: a killed client's slow sender may go on writing into its
        # socket for a moment, which must not count as what the next client fetched.
        cls.server.files, cls.server.lock = {}, threading.Lock()
        cls.server.served = collections.Counter()
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.base = "http://127.0.0.1:%d" % cls.server.server_address[1]
        # A port with nothing listening: a source that refuses connections.
        probe = Server(("127.0.0.1", 0), Handler)
        cls.dead = "http://127.0.0.1:%d" % probe.server_address[1]
        probe.server_close()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="lu-wine-tool-", dir=BIN)
        # Letters outside ASCII: every file the engine opens, its state file's too, goes
        # through the wide API.
        self.out = os.path.join(self.dir, "out-\u00fc\u65e5")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def tool(self, *args, **popen):
        return subprocess.Popen([WINE, os.path.join(BIN, "liveupdate-tool.exe")] + list(args),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, **popen)

    def run_tool(self, *args):
        process = self.tool(*args)
        out, err = process.communicate(timeout=120)
        err = err.decode(errors="replace")
        # ctest runs the suite on Wine's checking heap: a report of a bad free is a fault.
        self.assertNotRegex(err, "(err|warn):heap", "the checking heap reports a bad free")
        return process.returncode, out.decode(errors="replace"), err

    def publish(self, name, data, urls, pieces=True):
        """Serves `data` as NAME and its download configuration NAME.cfg naming `urls`."""
        self.server.files[name] = data
        cfg = download_config(len(data), hashlib.sha256(data).hexdigest(), urls,
                              piece_hashes(data) if pieces else None)
        self.server.files[name + ".cfg"] = cfg
        return "%s/good/%s.cfg" % (self.base, name)

    def download(self, cfg_url, name):
        return self.run_tool("download", cfg_url, self.out, name)

    def downloaded(self, name):
        with open(os.path.join(self.out, name), "rb") as result:
            return result.read()

    def test_a_failing_source_is_left_for_the_next(self):
        # (case, first source, size): the download completes from the second, good source.
        cases = [("refuses connections", self.dead + "/good/", 5 * PIECE + 123),
                 ("serves a bad piece", self.base + "/badpiece/", 6 * PIECE),
                 ("answers a wrong Content-Range", self.base + "/badrange/", 4 * PIECE)]
        for seed, (case, first, size) in enumerate(cases):
            with self.subTest(case):
                data = sample(size, seed)
                name = "case%d.bin" % seed
                url = self.publish(name, data, [first + name, self.base + "/good/" + name])
                code, _, err = self.download(url, name)
                self.assertEqual(code, 0, err)
                self.assertEqual(self.downloaded(name), data)

    def test_a_wrong_content_range_alone_fails_and_leaves_no_target(self):
        data = sample(4 * PIECE, 3)
        url = self.publish("only-bad.bin", data, [self.base + "/badrange/only-bad.bin"])
        code, _, err = self.download(url, "only-bad.bin")
        self.assertEqual(code, 1, err)
        self.assertIn("download failed", err)
        self.assertFalse(os.path.exists(os.path.join(self.out, "only-bad.bin")))

    def test_a_killed_download_resumes_where_it_stopped(self):
        data = sample(96 * PIECE, 4)
        url = self.publish("resume.bin", data, [self.base + "/slow/resume.bin"])
        process = self.tool("download", url, self.out, "resume.bin")
        # Killed once the state file records at least two whole flushes (the engine writes
        # what it receives in blocks of 1 MiB and records the bytes present every second).
        state = os.path.join(self.out, "resume.bin.state")
        deadline = time.time() + 90
        kept = 0
        while time.time() < deadline and kept < 2 << 20 and process.poll() is None:
            time.sleep(0.1)
            kept = recorded_bytes(state)
        process.kill()
        process.communicate()
        self.assertGreaterEqual(kept, 2 << 20)
        self.assertLess(kept, len(data), "killed before the end")
        # The next run, from a fast source, fetches only what is missing.
        self.publish("resume.bin", data, [self.base + "/good/resume.bin"])
        with self.server.lock:
            self.server.served.clear()
        code, _, err = self.download(url, "resume.bin")
        self.assertEqual(code, 0, err)
        self.assertEqual(self.downloaded("resume.bin"), data)
        fetched = self.server.served["good"] - len(self.server.files["resume.bin.cfg"])
        self.assertLessEqual(fetched, len(data) - kept, "the kept bytes are not fetched again")

    def test_apply_package_patches_replaces_and_unpacks(self):
        app = os.path.join(self.dir, "app")
        os.makedirs(os.path.join(app, "bin"))
        old = b"installed a\r\n\x1a and more"  # CR LF and 0x1A stay bytes, not text
        with open(os.path.join(app, "a.dll"), "wb") as f:
            f.write(old)
        new = b"patched a\n\x1a\x00 end"
        manifest = ('<?xml version="1.0" encoding="UTF-8"?>\n<Config version="1.0">\n'
                    '  <ConfigNode FullName="a.dll" MD5="%s" PatchName="a.dll.patch" '
                    'PatchSize="0" PatchType="0"/>\n'
                    '  <ConfigNode FullName="res/" MD5="" PatchName="res.uppkg" PatchSize="0" '
                    'PatchType="1"/>\n</Config>\n' % hashlib.md5(new).hexdigest())
        package = os.path.join(self.dir, "update.zip")
        with open(package, "wb") as f:
            f.write(zip_bytes([("update.xml", manifest), ("a.dll.patch", bsdiff40(old, new)),
                               ("res.uppkg", zip_bytes([("res/icon.png", b"png\r\nbytes")]))]))
        code, out, err = self.run_tool("apply-package", package, app, self.out)
        self.assertEqual(code, 0, err)
        self.assertEqual(out.replace("\r\n", "\n"), "a.dll\nres/\nupdate.xml\n")
        self.assertEqual(self.downloaded("a.dll"), new)
        self.assertEqual(self.downloaded(os.path.join("res", "icon.png")), b"png\r\nbytes")
        # A patch for other bytes fails the walk and says which step.
        with open(os.path.join(app, "a.dll"), "wb") as f:
            f.write(b"other bytes")
        shutil.rmtree(self.out)
        code, out, err = self.run_tool("apply-package", package, app, self.out)
        self.assertEqual(code, 1, err)
        self.assertIn("error_patch_file", err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
