"""XMLHttpRequest from a game script against real peers on loopback (tests/peers: nginx
with HTTP/2 over TLS and a test CA, the Python handlers), beside headless Chromium running
the same cases (tests/e2e/xhr/cases.js) against the same peers. The handlers that fire
and their order, status, statusText, readyState, Content-Type and body must equal the
browser's, except where the runtime differs on purpose (listed below with the reason);
bodies must also equal what curl gets for the same URLs. The real executable runs every
case without a CA file of its own (so the test CA's server fails verification); the probe
build, which can set the process-wide CA file, runs the two cases that need it."""
import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
import orvel_x11 as x11  # noqa: E402
import programs  # noqa: E402
import peers  # noqa: E402

CASES_JS = os.path.join(HERE, "xhr", "cases.js")
RUN_TIMEOUT = 120
CHROMIUM_TIMEOUT = 120
CHROMIUM_FLAGS = [
    "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    # The page and the peers listen on different ports: the cases are cross-origin.
    "--disable-web-security",
]

# The cases each program runs. The probe sets the test CA; the real executable has none.
CA_CASES = ["https_ca", "https_other_host"]
PLAIN_CASES = ["get_text", "get_mixed_case_method", "post_echo", "put_echo", "delete_echo", "header_folding",
               "redirect_chain", "not_found", "refused", "timeout", "abort", "gzip", "arraybuffer", "json",
               "https_no_ca", "file_url", "ftp_url", "header_crlf", "abort_in_loadstart",
               "abort_in_readystatechange_done", "abort_in_load", "abort_in_abort", "abort_in_error",
               "abort_in_timeout", "next_in_loadend", "next_as_default_type"]
# One object opened again for its next request, from its handlers or later (cases.js).
REUSE_CASES = ["reuse_from_load", "reuse_from_loadend", "reuse_from_readystatechange_done", "reuse_in_later_frame",
               "reuse_retry_from_error", "reuse_retry_from_timeout", "reuse_open_while_running",
               "reuse_open_right_after_send", "reuse_open_twice_before_send"]
PLAIN_CASES += REUSE_CASES
# Each client tags the urls of its reuse cases, so the peer's record tells them apart.
RUNTIME_TAG, BROWSER_TAG = "rt", "br"

# Events only a browser gives: progress, and the two states the runtime never enters.
BROWSER_ONLY_EVENTS = ("progress:", "readystatechange:2", "readystatechange:3")

ERROR_EVENTS = ["readystatechange:1", "loadstart:1", "error:1", "loadend:1"]
ERROR_REASON = ("after a network error readyState stays OPENED and no readystatechange fires "
                "(kept as the runtime specifies)")
TIMEOUT_REASON = ("the time-out returns readyState to UNSENT without readystatechange (kept as the runtime "
                  "specifies); ontimeout and onloadend come at once, as in the browser")

# (case, field) -> (why the runtime differs from the browser, the runtime's value or a
# function of the browser's value).
DIFFERENCES = {}
for _case in ("refused", "https_other_host", "https_no_ca", "file_url"):
    DIFFERENCES[(_case, "events")] = (ERROR_REASON, ERROR_EVENTS)
    DIFFERENCES[(_case, "readyState")] = (ERROR_REASON, 1)
DIFFERENCES[("ftp_url", "events")] = (
    ERROR_REASON + "; a browser refuses the scheme before onloadstart, the runtime in the transfer", ERROR_EVENTS)
DIFFERENCES[("ftp_url", "readyState")] = (ERROR_REASON, 1)
DIFFERENCES[("timeout", "events")] = (TIMEOUT_REASON, ["readystatechange:1", "loadstart:1", "timeout:1", "loadend:0"])
DIFFERENCES[("timeout", "readyState")] = (TIMEOUT_REASON, 0)
# An abort inside those handlers resets the object with no event, as in the browser;
# the events before it differ as above.
DIFFERENCES[("abort_in_error", "events")] = (
    ERROR_REASON, ["readystatechange:1", "loadstart:1", "error:1", "aborted:0", "loadend:0"])
DIFFERENCES[("abort_in_timeout", "events")] = (
    TIMEOUT_REASON, ["readystatechange:1", "loadstart:1", "timeout:1", "aborted:0", "loadend:0"])
# Retried from those handlers: open() finds the object OPENED already, so no
# readystatechange; the events of the new request are the browser's.
for _case, _event in (("reuse_retry_from_error", "error:1"), ("reuse_retry_from_timeout", "timeout:1")):
    DIFFERENCES[(_case, "events")] = (
        ERROR_REASON if _event == "error:1" else TIMEOUT_REASON,
        ["readystatechange:1", "loadstart:1", _event, "loadstart:1", "loadend:1", "readystatechange:4", "load:4",
         "body /echo?reuse=%s-1" % _case, "loadend:4"])
DIFFERENCES[("header_crlf", "threw")] = (
    "bound calls never throw: the header is refused with an error line and nothing is stored", False)
DIFFERENCES[("header_folding", "body")] = (
    "a repeated request header is joined with ',' and no blank, as the runtime specifies (browsers use ', ')",
    lambda browser: browser.replace('"1, 2"', '"1,2"'))
# getResponseHeader of a header that is absent: '' in the runtime (as specified), null in browsers.
ABSENT_HEADER = ("", None)

FIELDS = ("events", "status", "statusText", "readyState", "contentType", "body", "threw")

RUNTIME_MAIN = r"""
var XHR_URLS = %(urls)s;
%(cases)s
%(prelude)s
function ascii(text) {
    return text.replace(/[\u007f-\uffff]/g, function (c) { return '\\u' + ('000' + c.charCodeAt(0).toString(16)).slice(-4); });
}
var runner = new XhrRunner(%(names)s, XHR_URLS,
    function (rec) { console.log('XHRCASE ' + ascii(JSON.stringify(rec))); },
    function () { console.log('XHRDONE'); close(); });
function gameTick() { runner.step(); }
"""

PAGE = """<!doctype html>
<html><body><script>var XHR_URLS = %(urls)s;</script>
<script src="cases.js"></script>
<script>
var out = [];
var runner = new XhrRunner(%(names)s, XHR_URLS, function (rec) { out.push(rec); }, function () {
    var r = new XMLHttpRequest();
    r.open('POST', '/report');
    r.send(JSON.stringify(out));
});
setInterval(function () { runner.step(); }, 16);
</script></body></html>
"""


def filtered(events):
    return [e for e in events if not e.startswith(BROWSER_ONLY_EVENTS)]


def run_in_runtime(program, urls, names, prelude=""):
    """The cases as a game script; returns ({case: record}, output lines)."""
    with open(CASES_JS, encoding="utf-8") as f:
        cases = f.read()
    main = RUNTIME_MAIN % {"urls": json.dumps(urls), "cases": cases, "names": json.dumps(names), "prelude": prelude}
    with tempfile.TemporaryDirectory() as folder:
        argv = x11.install_game(folder, {"main.js": main}, program=program)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "data"))
        proc = x11.Process(argv, env=env, cwd=folder)
        try:
            proc.wait_for_line(lambda line: line.endswith("JS: XHRDONE"), timeout=RUN_TIMEOUT)
            rc = proc.wait()
        finally:
            proc.kill()
    if rc != 0:
        raise AssertionError("runtime exited with %s:\n%s" % (rc, "\n".join(proc.lines[-40:])))
    records = {}
    for text in x11.js_output(proc.lines):
        if text.startswith("XHRCASE "):
            rec = json.loads(text[len("XHRCASE "):])
            records[rec["name"]] = rec
    return records, proc.lines


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def run_in_chromium(urls, names, spki=None):
    """The cases in a page served from loopback; returns {case: record}."""
    chromium = programs.find("chromium")
    reported = {}
    arrived = threading.Event()

    class Handler(QuietHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            reported["records"] = json.loads(self.rfile.read(length))
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
            arrived.set()

    with tempfile.TemporaryDirectory() as site, \
            tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as profile:
        shutil.copy(CASES_JS, site)
        with open(os.path.join(site, "index.html"), "w", encoding="utf-8") as f:
            f.write(PAGE % {"urls": json.dumps(urls), "names": json.dumps(names)})
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=site))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        flags = CHROMIUM_FLAGS + ["--user-data-dir=" + profile]
        if spki:
            flags.append("--ignore-certificate-errors-spki-list=" + spki)
        proc = subprocess.Popen([chromium] + flags + ["http://127.0.0.1:%d/index.html" % server.server_address[1]],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if not arrived.wait(x11.scaled(CHROMIUM_TIMEOUT)):
                raise AssertionError("Chromium reported nothing within %ds" % x11.scaled(CHROMIUM_TIMEOUT))
        finally:
            peers.stop_process(proc)
            server.shutdown()
            server.server_close()
    return {rec["name"]: rec for rec in reported["records"]}


def curl_bytes(url, ca=None):
    argv = [programs.find("curl"), "-s", "--compressed", "-L", "--max-redirs", "10", url]
    if ca:
        argv[1:1] = ["--cacert", ca]
    return subprocess.run(argv, capture_output=True, check=False, timeout=x11.scaled(30)).stdout


class XMLHttpRequestTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bench = peers.Bench()
        try:
            cls.urls = dict(cls.bench.urls())
            cls.urls["refused"] = "http://127.0.0.1:%d" % peers.free_port()
            ca = cls.bench.ca_file
            # Both programs, and both browser runs, at the same time: they share only the peers.
            results = {}

            def runtime_plain():
                results["plain"] = run_in_runtime(x11.binary(), dict(cls.urls, by=RUNTIME_TAG), PLAIN_CASES)

            def runtime_ca():
                prelude = "__probeSetCAFile(%s);" % json.dumps(ca)
                results["ca"] = run_in_runtime(x11.probe_binary(), cls.urls, CA_CASES, prelude)

            def browser_ca():
                spki = cls.bench.ca.spki_hash(cls.bench.ca.localhost[0])
                names = [n for n in PLAIN_CASES if n != "https_no_ca"] + CA_CASES
                results["browser"] = run_in_chromium(dict(cls.urls, by=BROWSER_TAG), names, spki)

            def browser_no_ca():
                results["browser_no_ca"] = run_in_chromium(cls.urls, ["https_no_ca"])

            threads = [threading.Thread(target=f) for f in (runtime_plain, runtime_ca, browser_ca, browser_no_ca)]
            errors = []
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            for key in ("plain", "ca", "browser", "browser_no_ca"):
                if key not in results:
                    errors.append(key)
            if errors:
                raise AssertionError("runs without results: %s" % errors)
            cls.runtime = dict(results["plain"][0])
            cls.runtime.update(results["ca"][0])
            cls.runtime_lines = results["plain"][1]
            cls.browser = dict(results["browser"])
            cls.browser.update(results["browser_no_ca"])
            cls.server_log = json.loads(curl_bytes(cls.bench.url("python", "/__log")))
        except BaseException:
            cls.bench.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.bench.stop()

    def test_every_case_as_the_browser_gives_it(self):
        self.assertEqual(sorted(self.runtime), sorted(PLAIN_CASES + CA_CASES))
        for name in PLAIN_CASES + CA_CASES:
            ours, theirs = self.runtime[name], self.browser[name]
            for field in FIELDS:
                with self.subTest(case=name, field=field):
                    expected = theirs[field]
                    if field == "events":
                        expected = filtered(expected)
                    if field == "contentType" and expected is None:
                        expected = ABSENT_HEADER[0]
                    if (name, field) in DIFFERENCES:
                        value = DIFFERENCES[(name, field)][1]
                        expected = value(expected) if callable(value) else value
                    self.assertEqual(ours[field], expected, "runtime %r, browser %r" % (ours, theirs))

    def test_reused_objects_fetch_what_the_browser_fetches(self):
        """The echo urls of the reuse cases as the peer saw them, in order, from each client."""
        seen = {RUNTIME_TAG: [], BROWSER_TAG: []}
        for request in self.server_log:
            path = request["path"]
            for tag in seen:
                if path.startswith("/echo?reuse=") and path.endswith("&by=" + tag):
                    seen[tag].append(request["method"] + " " + path[:-len("&by=" + tag)])
        self.assertTrue(seen[BROWSER_TAG])
        self.assertEqual(seen[RUNTIME_TAG], seen[BROWSER_TAG])

    def test_bodies_equal_curl(self):
        ca = self.bench.ca_file
        for name, url, ca_file in [
                ("get_text", self.bench.url("nginx", "/hello.txt"), None),
                ("redirect_chain", self.bench.url("nginx", "/r301"), None),
                ("not_found", self.bench.url("nginx", "/missing.txt"), None),
                ("gzip", self.bench.url("nginx", "/big.txt"), None),
                ("https_ca", self.bench.url("https", "/hello.txt"), ca)]:
            with self.subTest(case=name):
                self.assertEqual(self.runtime[name]["body"].encode("utf-8"), curl_bytes(url, ca_file))
        self.assertEqual(bytes.fromhex(self.runtime["arraybuffer"]["body"]),
                         curl_bytes(self.bench.url("nginx", "/bytes.bin")))
        self.assertEqual(json.loads(self.runtime["json"]["body"]),
                         json.loads(curl_bytes(self.bench.url("nginx", "/data.json"))))

    def test_a_header_with_a_line_break_never_reaches_the_server(self):
        refusals = [line for line in self.runtime_lines if "CR, LF or NUL" in line]
        self.assertEqual(len(refusals), 1, refusals)
        crlf = [r for r in self.server_log if r["path"] == "/echo?crlf"]
        self.assertEqual(len(crlf), 2, "the runtime's and the browser's request")
        for request in self.server_log:
            names = [h[0].lower() for h in request["headers"]]
            self.assertNotIn("x-injected", names)
            self.assertNotIn("x-bad", names)
        # The rest of the request went out: the echo saw the method and no body.
        self.assertEqual(json.loads(self.runtime["header_crlf"]["body"]), {"method": "GET", "body": ""})

    def test_refused_schemes_and_peers_are_logged(self):
        failures = [line for line in self.runtime_lines if "Response failed, error buffer:" in line]
        text = "\n".join(failures)
        for fragment in ("file", "ftp", "Failed to connect", "certificate"):
            self.assertIn(fragment, text)


if __name__ == "__main__":
    unittest.main()
