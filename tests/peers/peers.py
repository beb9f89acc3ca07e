#!/usr/bin/python3
"""Real network peers on loopback for tests and benchmarks (see README.md here).

As a library:
    with peers.Bench() as bench:          # test CA, nginx (http, https + HTTP/2), Python handlers
        bench.url("nginx", "/hello.txt")   # http://127.0.0.1:PORT/hello.txt
        bench.url("https", "/hello.txt")   # https://localhost:PORT/hello.txt (test CA)
        bench.url("python", "/echo")
As a command (for native tests, which read one JSON line and stop it by its pid):
    peers.py serve [--www DIR] [--no-nginx] [--no-python] [--lifetime S]
Prints one JSON line: {"pid", "tmp", "www", "ca", "urls": {...}}, then serves until
SIGTERM, until its parent process goes away, or for --lifetime seconds.
Standard library only; runs nginx and openssl from Debian, wherever PATH points
(programs.py).
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import programs  # noqa: E402 (the programs the peers run, found off any PATH)
from timescale import scaled  # noqa: E402 (the one factor of the tests' waits)

READY_TIMEOUT = 10.0
READY_POLL = 0.02
STOP_TIMEOUT = 10.0
CERT_DAYS = "2"
PARENT_POLL_SECONDS = 0.5
OTHER_HOST = "other.test"

# Files every bench serves from nginx's root (callers may add their own).
HELLO_TEXT = "Hello from nginx\n"
JSON_TEXT = '{"name": "orvel", "list": [1, 2, 3], "nested": {"ok": true}, "text": "caf\\u00e9"}\n'
GZIP_LINE = "The quick brown fox jumps over the lazy dog; line %05d of a compressible text.\n"
GZIP_LINES = 2000


def free_port():
    """A port that was free a moment ago (bound to port 0 and released)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc=None, timeout=READY_TIMEOUT):
    timeout = scaled(timeout)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError("peer exited with %s before listening on %d" % (proc.returncode, port))
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=READY_POLL * 10):
                return
        except OSError:
            time.sleep(READY_POLL)
    raise RuntimeError("nothing listens on port %d after %.0fs" % (port, timeout))


def stop_process(proc):
    """Ends one child of ours by its own pid."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=scaled(STOP_TIMEOUT))
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class TestCA:
    """A CA and two server certificates made with openssl into folder: "localhost" (SAN
    DNS:localhost, IP:127.0.0.1) and one naming another host only (OTHER_HOST)."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.ca = os.path.join(folder, "ca.pem")
        self.ca_key = os.path.join(folder, "ca.key")
        self._openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                      "-keyout", self.ca_key, "-out", self.ca, "-days", CERT_DAYS, "-subj", "/CN=Orvel Test CA",
                      "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        self.localhost = self._server_cert("localhost", "DNS:localhost,IP:127.0.0.1")
        self.other = self._server_cert("other", "DNS:" + OTHER_HOST)

    def _openssl(self, *args):
        subprocess.run([programs.find("openssl"), *args], check=True, capture_output=True)

    def _server_cert(self, name, san):
        key = os.path.join(self.folder, name + ".key")
        csr = os.path.join(self.folder, name + ".csr")
        cert = os.path.join(self.folder, name + ".pem")
        ext = os.path.join(self.folder, name + ".ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % san)
        cn = san.split(",")[0].split(":", 1)[1]
        self._openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                      "-keyout", key, "-out", csr, "-subj", "/CN=" + cn)
        self._openssl("x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", self.ca_key, "-CAcreateserial",
                      "-out", cert, "-days", CERT_DAYS, "-extfile", ext)
        return cert, key

    def spki_hash(self, cert):
        """Base64 SHA-256 of the certificate's public key (Chromium's
        --ignore-certificate-errors-spki-list takes these)."""
        pub = subprocess.run([programs.find("openssl"), "x509", "-in", cert, "-pubkey", "-noout"], check=True,
                             capture_output=True).stdout
        der = subprocess.run([programs.find("openssl"), "pkey", "-pubin", "-outform", "der"], input=pub, check=True,
                             capture_output=True).stdout
        digest = subprocess.run([programs.find("openssl"), "dgst", "-sha256", "-binary"], input=der, check=True,
                                capture_output=True).stdout
        return subprocess.run([programs.find("openssl"), "base64", "-A"], input=digest, check=True,
                              capture_output=True).stdout.decode().strip()


NGINX_CONF = """
worker_processes 1;
%(user)s
error_log %(tmp)s/nginx-error.log warn;
events { worker_connections 1024; }
http {
    types { text/plain txt; text/html html; application/json json; application/octet-stream bin; }
    default_type application/octet-stream;
    log_format bench '$request_method $uri $status $body_bytes_sent $server_protocol "$http_range"';
    access_log %(tmp)s/nginx-access.log bench;
    log_format requests '$request_method $request_uri $status $body_bytes_sent "$http_range"';
    access_log %(tmp)s/nginx-requests.log requests;
    client_body_temp_path %(tmp)s/nginx-body;
    proxy_temp_path %(tmp)s/nginx-proxy;
    fastcgi_temp_path %(tmp)s/nginx-fastcgi;
    uwsgi_temp_path %(tmp)s/nginx-uwsgi;
    scgi_temp_path %(tmp)s/nginx-scgi;
    gzip on;
    gzip_types text/plain application/json;
    gzip_min_length 64;
    keepalive_requests 100000;
    # Error pages stay the same whoever asks (no padding for some browsers' user agents).
    msie_padding off;
    server {
        listen 127.0.0.1:%(http)d;
        %(common)s
    }
    server {
        listen 127.0.0.1:%(https)d ssl http2;
        ssl_certificate %(cert)s;
        ssl_certificate_key %(key)s;
        %(common)s
    }
    server {
        listen 127.0.0.1:%(other)d ssl;
        ssl_certificate %(other_cert)s;
        ssl_certificate_key %(other_key)s;
        %(common)s
    }
}
"""

# Shared by the three servers: the static root, a 301 -> 302 -> 200 chain, a redirect
# loop, a redirect to a file URL, and whatever the caller adds.
NGINX_COMMON = """
        root %(www)s;
        location = /r301 { return 301 /r302; }
        location = /r302 { return 302 /hello.txt; }
        location = /loop { return 302 /loop; }
        location = /to-file { return 302 file:///etc/passwd; }
        %(extra)s
"""


class Nginx:
    """nginx on 127.0.0.1 with a generated configuration: plain HTTP, HTTPS with HTTP/2
    (certificate for localhost) and HTTPS naming another host, all over one root."""

    def __init__(self, tmp, www, ca, extra_locations=""):
        self.tmp = tmp
        self.ports = {"nginx": free_port(), "https": free_port(), "https_other": free_port()}
        cert, key = ca.localhost
        other_cert, other_key = ca.other
        common = NGINX_COMMON % {"www": www, "extra": extra_locations}
        user = "user root root;" if os.geteuid() == 0 else ""
        self.conf = os.path.join(tmp, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(NGINX_CONF % {"user": user, "tmp": tmp, "http": self.ports["nginx"],
                                  "https": self.ports["https"], "other": self.ports["https_other"],
                                  "cert": cert, "key": key, "other_cert": other_cert, "other_key": other_key,
                                  "common": common})
        self.proc = subprocess.Popen(
            [programs.find("nginx"), "-p", tmp, "-c", self.conf, "-g", "daemon off; pid %s/nginx.pid;" % tmp],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            for port in self.ports.values():
                wait_for_port(port, self.proc)
        except RuntimeError:
            err = self.proc.stderr.read().decode(errors="replace") if self.proc.poll() is not None else ""
            self.stop()
            raise RuntimeError("nginx did not start: %s" % err)

    def access_log(self):
        return self._log_lines("nginx-access.log")

    def requests_log(self):
        """The same requests with their query strings: method, request URI, status, body
        bytes sent and the Range header."""
        return self._log_lines("nginx-requests.log")

    def _log_lines(self, name):
        path = os.path.join(self.tmp, name)
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def stop(self):
        stop_process(self.proc)
        self.proc.stderr.close()


class PythonPeer:
    """http_peer.py in a child process (echo, slow, stalled and broken answers)."""

    def __init__(self, lifetime=None):
        lifetime = scaled(600.0) if lifetime is None else lifetime
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "http_peer.py"),
                                      "--lifetime", str(lifetime)],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline()
        if not line.strip().isdigit():
            stop_process(self.proc)
            raise RuntimeError("http_peer.py did not start")
        self.port = int(line)

    def stop(self):
        stop_process(self.proc)
        self.proc.stdout.close()


def write_default_files(www):
    os.makedirs(www, exist_ok=True)
    files = {
        "hello.txt": HELLO_TEXT.encode(),
        "data.json": JSON_TEXT.encode(),
        "bytes.bin": bytes(range(256)),
        "big.txt": "".join(GZIP_LINE % i for i in range(GZIP_LINES)).encode(),
        "small.txt": b"ok\n",
    }
    for name, data in files.items():
        path = os.path.join(www, name)
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(data)


class Bench:
    """The whole bench; a context manager. www: a folder to serve (default: a fresh one
    in tmp holding the default files, which are added to a given folder too)."""

    def __init__(self, www=None, nginx=True, python=True, extra_locations="", lifetime=None):
        self._tmp = tempfile.TemporaryDirectory(prefix="orvel-peers-")
        self.tmp = self._tmp.name
        self.www = www or os.path.join(self.tmp, "www")
        self.nginx = None
        self.python = None
        try:
            write_default_files(self.www)
            self.ca = TestCA(os.path.join(self.tmp, "tls"))
            self.ca_file = self.ca.ca
            if nginx:
                self.nginx = Nginx(self.tmp, self.www, self.ca, extra_locations)
            if python:
                self.python = PythonPeer(lifetime)
        except BaseException:
            self.stop()
            raise

    def urls(self):
        out = {}
        if self.nginx:
            out["nginx"] = "http://127.0.0.1:%d" % self.nginx.ports["nginx"]
            out["https"] = "https://localhost:%d" % self.nginx.ports["https"]
            out["https_other"] = "https://localhost:%d" % self.nginx.ports["https_other"]
        if self.python:
            out["python"] = "http://127.0.0.1:%d" % self.python.port
        return out

    def url(self, peer, path="/"):
        return self.urls()[peer] + path

    def stop(self):
        if self.python:
            self.python.stop()
            self.python = None
        if self.nginx:
            self.nginx.stop()
            self.nginx = None
        self._tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def serve(args):
    bench = Bench(www=args.www, nginx=not args.no_nginx, python=not args.no_python, lifetime=args.lifetime)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    try:
        print(json.dumps({"pid": os.getpid(), "tmp": bench.tmp, "www": bench.www, "ca": bench.ca_file,
                          "urls": bench.urls()}), flush=True)
        parent = os.getppid()
        deadline = time.monotonic() + args.lifetime
        while not stop.is_set() and time.monotonic() < deadline and os.getppid() == parent:
            stop.wait(PARENT_POLL_SECONDS)
    finally:
        bench.stop()


def main():
    parser = argparse.ArgumentParser(description="Network peers on loopback for tests.")
    sub = parser.add_subparsers(dest="command", required=True)
    s = sub.add_parser("serve", help="start the bench, print its JSON line, serve until stopped")
    s.add_argument("--www", help="folder nginx serves (default files are added)")
    s.add_argument("--no-nginx", action="store_true")
    s.add_argument("--no-python", action="store_true")
    s.add_argument("--lifetime", type=float, default=scaled(600.0))
    args = parser.parse_args()
    if args.command == "serve":
        serve(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
