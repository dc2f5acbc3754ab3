"""A stand-in for the GP service over HTTPS on 127.0.0.1, for the refresh tests.

Usage: https_test_server.py DIR

Makes a certificate authority and a server certificate for 127.0.0.1 with the
openssl command in DIR (DIR/ca.pem is the authority to trust), listens on a
free port of 127.0.0.1 and prints "PORT <n>" once it accepts connections.

The first segment of the request path names the scenario; the rest must be
the GP query. A scenario NAME answers with the status in DIR/NAME.status
(optionally followed by a reason phrase of its own), the content type in
DIR/NAME.type (no Content-Type header without that file) and the bytes of
DIR/NAME.body. Two scenarios are built in: "silent" reads the request and
never answers; "stall" sends a head and half of a body, then nothing more.
"""

import http.server
import os
import ssl
import subprocess
import sys
import threading
import time

GP_QUERY = "/NORAD/elements/gp.php?GROUP=active&FORMAT=json"


def make_certificates(folder):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Tarnwick Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    folder = "."

    def log_message(self, *args):
        pass

    def do_GET(self):
        _, _, rest = self.path.partition("/")
        scenario, slash, query = rest.partition("/")
        if "/" + query != GP_QUERY or not slash:
            self.answer(400, None, ("unexpected request " + self.path).encode())
            return
        if scenario == "silent":
            time.sleep(3600)
            return
        if scenario == "stall":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"[" + b" " * 49)
            self.wfile.flush()
            time.sleep(3600)
            return
        base = os.path.join(self.folder, scenario)
        try:
            with open(base + ".status") as f:
                code, _, reason = f.read().strip().partition(" ")
            with open(base + ".body", "rb") as f:
                body = f.read()
        except OSError:
            self.answer(404, "text/plain", b"no such scenario")
            return
        content_type = None
        if os.path.exists(base + ".type"):
            with open(base + ".type") as f:
                content_type = f.read().strip()
        self.answer(int(code), content_type, body, reason or None)

    def answer(self, code, content_type, body, reason=None):
        self.send_response(code, reason)
        if content_type is not None:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that refuse the certificate are part of the tests


def main():
    folder = sys.argv[1]
    make_certificates(folder)
    Handler.folder = folder
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    server = Server(("127.0.0.1", 0), Handler)
    # The handshake runs in the connection's own thread, so a client that
    # never completes it holds up no one else.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    print("PORT", server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Ends with the test: when its stdin closes, or on a signal.
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
