#!/usr/bin/env python3
"""Runs a command (a Windows test program under Wine) beside two real servers on the loopback
address, both serving one fresh folder below the working folder:

  LU_TEST_HTTP_URL      http://127.0.0.1:PORT
  LU_TEST_HTTPS_URL     https://localhost:PORT, with a certificate for the DNS name localhost
                        (Schannel as curl drives it matches DNS names only) signed by a
                        throw-away CA
  LU_TEST_SERVER_ROOT   the served folder, relative to the working folder
  LU_TEST_TLS_DIR       relative folder holding ca.pem (that CA) and other-ca.pem (an unrelated
                        CA, to show that a certificate not signed by the named CA is refused)

Usage: run_with_servers.py COMMAND [ARGUMENT...]; exits with the command's exit code. The
served folder and the certificates are removed afterwards.
"""

import functools
import http.server
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading


def make_ca(folder, name):
    key = os.path.join(folder, name + "-key.pem")
    cert = os.path.join(folder, name + ".pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=liveUpdate test " + name, "-keyout", key, "-out", cert,
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
        check=True, capture_output=True)
    return cert, key


def make_server_certificate(folder, ca_cert, ca_key):
    key = os.path.join(folder, "server-key.pem")
    request = os.path.join(folder, "server.csr")
    cert = os.path.join(folder, "server.pem")
    extensions = os.path.join(folder, "server.ext")
    with open(extensions, "w") as out:
        out.write("subjectAltName=DNS:localhost\n"
                  "extendedKeyUsage=serverAuth\n"
                  "keyUsage=critical,digitalSignature,keyEncipherment\n")
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                    "-keyout", key, "-out", request], check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", ca_cert, "-CAkey", ca_key,
                    "-CAcreateserial", "-days", "2", "-extfile", extensions, "-out", cert],
                   check=True, capture_output=True)
    return cert, key


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass


def serve(root, tls_context=None):
    handler = functools.partial(QuietHandler, directory=root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if tls_context:
        server.socket = tls_context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    command = sys.argv[1:]
    if not command:
        sys.exit(__doc__)
    work = tempfile.mkdtemp(prefix="lu-servers-", dir=os.getcwd())
    try:
        root = os.path.join(work, "root")
        tls = os.path.join(work, "tls")
        os.makedirs(root)
        os.makedirs(tls)
        ca_cert, ca_key = make_ca(tls, "ca")
        make_ca(tls, "other-ca")
        cert, key = make_server_certificate(tls, ca_cert, ca_key)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)

        plain = serve(root)
        secure = serve(root, context)
        environment = dict(os.environ)
        environment["LU_TEST_HTTP_URL"] = "http://127.0.0.1:%d" % plain.server_address[1]
        environment["LU_TEST_HTTPS_URL"] = "https://localhost:%d" % secure.server_address[1]
        environment["LU_TEST_SERVER_ROOT"] = os.path.relpath(root)
        environment["LU_TEST_TLS_DIR"] = os.path.relpath(tls)
        code = subprocess.run(command, env=environment).returncode
        plain.shutdown()
        secure.shutdown()
        return code
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
