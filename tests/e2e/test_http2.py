"""HTTP/2 over TLS through the built server: ALPN, the same answers as over HTTP/1.1 (files, gzip, the Thrift
route, proxied and streamed answers, large bodies), many streams on one connection, stream resets, malformed
frames, and the stop sequence's GOAWAY. Clients: curl, nghttp, openssl s_client, a small frame-level client of
our own, and headless Chromium."""
import base64
import gzip
import hashlib
import json
import os
import signal
import socket
import ssl
import struct
import subprocess
import tempfile
import time

import pytest

from browser import chromium
from harness import LocalSite, QuietHandler, closing_fixture
from server_client import DEMO_PASSWORD, DEMO_USER, SUBSTITUTE, open_token, start_server, tls_options
from test_large_thrift_calls import load_call
from test_thrift_route import decode_reply, encode, sql_args

BIG_FILE_SIZE = 3 * 1024 * 1024 + 17  # beyond the size sent from memory: read from the file as frames go out
CSS = b"body { color: #123456; }\n" * 400


# ---- the target of the proxied routes -----------------------------------------------------------------------

class Target(LocalSite):
    """An HTTP/1.1 service behind the reverse proxy: /echo tells the length and digest of the body it got,
    /stream sends five pieces with pauses, /endless sends pieces until the proxy goes away, /slow answers
    after a second and a half."""

    def __init__(self):
        class Handler(QuietHandler):
            def chunk(self, data):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                self.wfile.flush()

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                reply = json.dumps({"length": len(body), "sha256": hashlib.sha256(body).hexdigest()}).encode()
                self.send_response(200)
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def do_GET(self):
                if self.path.endswith("/slow"):
                    time.sleep(1.5)
                    self.send_response(200)
                    self.send_header("Content-Length", "9")
                    self.end_headers()
                    self.wfile.write(b"slow done")
                    return
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.send_header("Keep-Alive", "timeout=5")
                self.send_header("Content-Type", "text/plain")
                self.end_headers()
                try:
                    if self.path.endswith("/stream"):
                        for i in range(5):
                            self.chunk(b"piece-%d\n" % i)
                            time.sleep(0.05)
                    else:
                        for _ in range(2000):
                            self.chunk(b"x" * 16384)
                            time.sleep(0.01)
                    self.wfile.write(b"0\r\n\r\n")
                except OSError:
                    self.close_connection = True

        super().__init__(Handler)


# ---- the server -------------------------------------------------------------------------------------------

def h2_options(certificate, target):
    """HTTPS, token mode, and the target behind /proxy."""
    return [*tls_options(certificate), "--enable-legacy-auth=false", "--reverse-proxy", f"/proxy:{target.url}"]


def front_end():
    return {"index.html": '<html><head></head><body class="x">front</body></html>', "app.css": CSS,
            "big.bin": big_content()}


def big_content():
    return bytes(range(256)) * (BIG_FILE_SIZE // 256) + b"z" * (BIG_FILE_SIZE % 256)


target = closing_fixture(Target)


@pytest.fixture(scope="module")
def server(certificate, module_standin, key, target):
    with start_server(*h2_options(certificate, target), standin=module_standin, key=key, frontend=front_end()) as s:
        yield s


@pytest.fixture
def own_server(certificate, module_standin, key, target):
    """A server of the test's own, for tests that stop it."""
    with start_server(*h2_options(certificate, target), standin=module_standin, key=key, frontend=front_end()) as s:
        yield s


def url(server, path):
    return f"https://127.0.0.1:{server.port}{path}"


# ---- curl and nghttp --------------------------------------------------------------------------------------

class Answer:
    def __init__(self, version, status, headers, cookies, body):
        self.version, self.status, self.headers, self.cookies, self.body = version, status, headers, cookies, body

    def header(self, name):
        return self.headers.get(name.lower())


def curl(server, path, *args, http2=True):
    """One request with curl; the protocol version it spoke, the status, the last header block, the body."""
    with tempfile.TemporaryDirectory() as folder:
        head, body = os.path.join(folder, "head"), os.path.join(folder, "body")
        proc = subprocess.run(["curl", "-sk", "--http2" if http2 else "--http1.1", "-D", head, "-o", body,
                               "-w", "%{http_version}", *args, url(server, path)], capture_output=True, timeout=60)
        assert proc.returncode == 0, proc.stderr
        headers, cookies, status = {}, {}, None
        for line in open(head, "rb").read().decode().split("\r\n"):
            if line.startswith("HTTP/"):
                status, headers, cookies = int(line.split()[1]), {}, {}
            elif ":" in line:
                name, _, value = line.partition(":")
                headers.setdefault(name.strip().lower(), value.strip())
                if name.strip().lower() == "set-cookie":
                    cookies[value.strip().split("=", 1)[0]] = value.strip()
        content = open(body, "rb").read() if os.path.exists(body) else b""
        return Answer(proc.stdout.decode(), status, headers, cookies, content)


def nghttp(server, path, *args):
    """The answer's header fields as nghttp's verbose account of its one request shows them."""
    proc = subprocess.run(["nghttp", "-v", "-n", *args, url(server, path)], capture_output=True, timeout=60)
    assert proc.returncode == 0, proc.stdout
    received = {}
    for line in proc.stdout.decode(errors="replace").splitlines():
        if "] recv (stream_id=" in line:
            stream = int(line.split("stream_id=")[1].split(")")[0])
            name, _, value = line.split(") ", 1)[1].partition(": ")
            received.setdefault(stream, {})[name] = value
    answers = [fields for fields in received.values() if ":status" in fields]
    assert len(answers) == 1, received
    return answers[0]


# ---- a frame-level client, for what the ready-made clients cannot do -------------------------------------

DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE = 0, 1, 3, 4, 6, 7, 8
END_STREAM, END_HEADERS, ACK = 0x1, 0x4, 0x1
NO_ERROR, PROTOCOL_ERROR, FRAME_SIZE_ERROR, CANCEL, COMPRESSION_ERROR = 0, 1, 6, 8, 9


def frame(kind, flags, stream, payload=b""):
    return struct.pack("!I", len(payload))[1:] + bytes([kind, flags]) + struct.pack("!I", stream) + payload


def hpack_length(value):
    """An HPACK integer with a 7-bit prefix, no Huffman coding."""
    if value < 127:
        return bytes([value])
    out, value = [127], value - 127
    while value >= 128:
        out.append((value & 127) | 128)
        value >>= 7
    return bytes(out + [value])


def header_block(fields):
    """Every field as a literal without indexing, with a new name."""
    out = b""
    for name, value in fields:
        out += b"\x00" + hpack_length(len(name)) + name.encode() + hpack_length(len(value)) + value.encode()
    return out


class FrameClient:
    def __init__(self, port):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        context.set_alpn_protocols(["h2"])
        self.sock = context.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=15))
        assert self.sock.selected_alpn_protocol() == "h2"
        self.pending = b""
        self.data = {}        # stream -> bytes received
        self.ended = set()    # streams the server ended
        self.resets = {}      # stream -> error code
        self.goaway = None    # (last stream, error code)
        self.closed = False
        self.send_raw(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(SETTINGS, 0, 0))

    def send_raw(self, data):
        self.sock.sendall(data)

    def send(self, kind, flags, stream, payload=b""):
        self.send_raw(frame(kind, flags, stream, payload))

    def request(self, stream, path, method="GET", extra=(), end=True):
        fields = [(":method", method), (":scheme", "https"), (":authority", "127.0.0.1"), (":path", path), *extra]
        self.send(HEADERS, END_HEADERS | (END_STREAM if end else 0), stream, header_block(fields))

    def read_frame(self):
        while len(self.pending) < 9 or len(self.pending) < 9 + int.from_bytes(self.pending[:3], "big"):
            try:
                chunk = self.sock.recv(65536)
            except (ConnectionError, ssl.SSLError):
                chunk = b""
            if not chunk:
                self.closed = True
                return None
            self.pending += chunk
        length = int.from_bytes(self.pending[:3], "big")
        kind, flags, stream = self.pending[3], self.pending[4], struct.unpack("!I", self.pending[5:9])[0] & 0x7fffffff
        payload, self.pending = self.pending[9:9 + length], self.pending[9 + length:]
        return kind, flags, stream, payload

    def pump(self, until, timeout=15):
        """Reads frames, keeping the windows open and settings acknowledged, until `until()` holds or the
        connection ends."""
        end = time.time() + timeout
        while not until() and not self.closed:
            assert time.time() < end, "no progress"
            got = self.read_frame()
            if got is None:
                break
            kind, flags, stream, payload = got
            if kind == SETTINGS and not flags & ACK:
                self.send(SETTINGS, ACK, 0)
            elif kind == DATA:
                self.data[stream] = self.data.get(stream, b"") + payload
                if payload:
                    increment = struct.pack("!I", len(payload))
                    self.send_raw(frame(WINDOW_UPDATE, 0, 0, increment) + frame(WINDOW_UPDATE, 0, stream, increment))
            elif kind == RST_STREAM:
                self.resets[stream] = struct.unpack("!I", payload)[0]
            elif kind == GOAWAY:
                self.goaway = struct.unpack("!II", payload[:8])
            if kind in (DATA, HEADERS) and flags & END_STREAM:
                self.ended.add(stream)

    def close(self):
        self.sock.close()


# ---- protocol agreement -----------------------------------------------------------------------------------

def test_alpn_offers_h2_and_serves_everyone_else_http11(server):
    for offer, expected in [("h2", "ALPN protocol: h2"), ("http/1.1", "No ALPN negotiated"),
                            ("h2,http/1.1", "ALPN protocol: h2")]:
        proc = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{server.port}", "-alpn", offer],
                              input=b"", capture_output=True, timeout=20)
        assert expected in proc.stdout.decode(errors="replace"), offer
    assert curl(server, "/health").version == "2"
    assert curl(server, "/health", http2=False).version == "1.1"


@pytest.mark.parametrize("method,path,args", [
    ("GET", "/health", []),
    ("GET", "/", []),
    ("GET", "/no/such/file", []),
    ("GET", "/servers.json", []),
    ("GET", "/app.css", []),
    ("HEAD", "/app.css", ["-I"]),
    ("HEAD", "/", ["-I"]),
    ("POST", "/anything", ["--data-binary", "x"]),
    ("GET", "/session/validate", []),
    ("DELETE", "/session/destroy", []),
])
def test_every_route_answers_over_h2_as_over_http11(server, method, path, args):
    extra = args if method in ("GET", "HEAD") else ["-X", method, *args]
    over_h2, over_h1 = curl(server, path, *extra), curl(server, path, *extra, http2=False)
    assert over_h2.version == "2"
    assert over_h2.status == over_h1.status
    if method != "HEAD":  # curl -I writes the header where the body goes
        assert over_h2.body == over_h1.body
    for name in ("content-type", "content-length", "last-modified", "cache-control", "vary"):
        assert over_h2.header(name) == over_h1.header(name), name


# ---- files, gzip and conditional answers ---------------------------------------------------------------------

def test_files_with_range_condition_and_gzip(server):
    ranged = curl(server, "/app.css", "-H", "Range: bytes=10-19")
    assert (ranged.status, ranged.body) == (206, CSS[10:20])
    assert ranged.header("content-range") == f"bytes 10-19/{len(CSS)}"

    last_modified = curl(server, "/app.css").header("last-modified")
    unchanged = curl(server, "/app.css", "-H", f"If-Modified-Since: {last_modified}")
    assert (unchanged.status, unchanged.body) == (304, b"")

    compressed = curl(server, "/app.css", "-H", "Accept-Encoding: gzip")
    assert compressed.header("content-encoding") == "gzip"
    assert gzip.decompress(compressed.body) == CSS

    big = curl(server, "/big.bin")
    assert big.status == 200 and big.body == big_content()
    assert big.header("content-length") == str(BIG_FILE_SIZE)

    # nghttp too: the status and length of a range, and no connection-specific field anywhere.
    fields = nghttp(server, "/big.bin", "-H", "range: bytes=-100")
    assert fields[":status"] == "206" and fields["content-length"] == "100"
    assert fields["content-range"] == f"bytes {BIG_FILE_SIZE - 100}-{BIG_FILE_SIZE - 1}/{BIG_FILE_SIZE}"
    assert nghttp(server, "/app.css", "-H", f"if-modified-since: {last_modified}")[":status"] == "304"
    assert nghttp(server, "/app.css", "-H", "accept-encoding: gzip")["content-encoding"] == "gzip"


# ---- the Thrift route in token mode ---------------------------------------------------------------------------

def test_thrift_call_uses_the_real_session_and_reissues_the_cookie(server, module_standin, key):
    login = curl(server, "/session/create", "-H", "Content-Type: application/json", "--data-binary",
                 json.dumps({"username": DEMO_USER, "password": DEMO_PASSWORD, "dbName": "velmar"}))
    assert (login.version, login.status) == ("2", 201)
    token = login.cookies["zum"].split(";")[0].split("=", 1)[1]
    real_session = open_token(token, key[0])["sessionsInfoMap"]["velmar"]["sessionId"]
    module_standin.clear_calls()

    with tempfile.NamedTemporaryFile() as body:
        body.write(encode("binary", "sql_execute", sql_args(SUBSTITUTE)))
        body.flush()
        answer = curl(server, "/", "-H", "Content-Type: application/vnd.apache.thrift.binary",
                      "-H", f"Cookie: zum={token}", "-H", f"Referer: {url(server, '/velmar/sql-editor')}",
                      "--data-binary", f"@{body.name}")
    assert answer.status == 200
    assert decode_reply("binary", "sql_execute", answer.body)[0] == "sql_execute"
    seen = module_standin.calls("sql_execute")
    assert base64.b64decode(seen[-1]["body"]) == encode("binary", "sql_execute", sql_args(real_session))
    reissued = answer.cookies["zum"]
    assert reissued != login.cookies["zum"] and "Secure" in reissued


def test_a_large_thrift_call_streams_through_over_h2(server, module_standin, key):
    """A call above what is read whole passes through as its DATA frames arrive: head rewritten, rest as sent."""
    login = curl(server, "/session/create", "-H", "Content-Type: application/json", "--data-binary",
                 json.dumps({"username": DEMO_USER, "password": DEMO_PASSWORD, "dbName": "velmar"}))
    token = login.cookies["zum"].split(";")[0].split("=", 1)[1]
    real_session = open_token(token, key[0])["sessionsInfoMap"]["velmar"]["sessionId"]
    arrow = hashlib.sha256(b"h2 load").digest() * (192 * 1024)  # 6 MiB
    module_standin.clear_calls()
    with tempfile.NamedTemporaryFile() as body:
        body.write(load_call("binary", SUBSTITUTE, arrow))
        body.flush()
        answer = curl(server, "/", "-H", "Content-Type: application/vnd.apache.thrift.binary",
                      "-H", f"Cookie: zum={token}", "-H", f"Referer: {url(server, '/velmar/sql-editor')}",
                      "--data-binary", f"@{body.name}")
    assert (answer.version, answer.status) == ("2", 200)
    seen = module_standin.calls("load_table_binary_arrow")
    assert len(seen) == 1 and seen[0]["args"]["session"] == real_session
    assert seen[0]["body_sha256"] == hashlib.sha256(load_call("binary", real_session, arrow)).hexdigest()


# ---- request bodies and proxied answers -------------------------------------------------------------------------

def test_upload_streams_over_h2_into_the_sessions_folder(server, module_standin, key, tmp_path):
    login = curl(server, "/session/create", "-H", "Content-Type: application/json", "--data-binary",
                 json.dumps({"username": DEMO_USER, "password": DEMO_PASSWORD, "dbName": "velmar"}))
    token = login.cookies["zum"].split(";")[0].split("=", 1)[1]
    real_session = open_token(token, key[0])["sessionsInfoMap"]["velmar"]["sessionId"]
    content = os.urandom(40 * 1024 * 1024 + 5)  # beyond what a form keeps in memory: the rest is spooled
    (tmp_path / "big.csv").write_bytes(content)

    refused = curl(server, "/upload", "-F", f"f=@{tmp_path / 'big.csv'}")
    answer = curl(server, "/upload", "-H", f"Cookie: zum={token}", "-H", f"Referer: {url(server, '/velmar/x')}",
                  "-F", f"f=@{tmp_path / 'big.csv'}")

    assert refused.status == 401
    assert (answer.version, answer.status, answer.body) == ("2", 202, b"big.csv")
    folder = os.path.join(server.workdir, "data", "import", hashlib.sha256(real_session.encode()).hexdigest())
    with open(os.path.join(folder, "big.csv"), "rb") as stored:
        assert hashlib.sha256(stored.read()).digest() == hashlib.sha256(content).digest()


def test_large_body_reaches_the_proxied_target_whole(server):
    body = os.urandom(8 * 1024 * 1024 + 3)
    with tempfile.NamedTemporaryFile() as f:
        f.write(body)
        f.flush()
        answer = curl(server, "/proxy/echo", "--data-binary", f"@{f.name}")
    assert answer.version == "2" and answer.status == 200
    assert answer.body and json.loads(answer.body) == {"length": len(body), "sha256": hashlib.sha256(body).hexdigest()}


def test_streamed_proxied_answer_arrives_whole_without_connection_fields(server):
    answer = curl(server, "/proxy/stream")
    assert answer.status == 200
    assert answer.body == b"".join(b"piece-%d\n" % i for i in range(5))
    for name in ("transfer-encoding", "keep-alive", "connection"):
        assert answer.header(name) is None
    compressed = curl(server, "/proxy/stream", "-H", "Accept-Encoding: gzip")
    assert gzip.decompress(compressed.body) == answer.body


def test_a_declared_body_beyond_the_bound_is_answered_413_before_it_is_sent(server):
    client = FrameClient(server.port)
    try:
        client.request(1, "/proxy/echo", "POST", [("content-length", str(4 << 30))], end=False)
        client.pump(lambda: 1 in client.ended)
        assert client.data[1] == b"413 Payload Too Large"
        client.pump(lambda: 1 in client.resets)
        assert client.resets[1] == NO_ERROR
    finally:
        client.close()


# ---- many streams, resets and broken frames -----------------------------------------------------------------

def test_a_hundred_concurrent_streams_on_one_connection(server):
    with tempfile.TemporaryDirectory() as folder:
        har = os.path.join(folder, "out.har")
        proc = subprocess.run(["nghttp", "-n", "-m", "100", "-r", har, url(server, "/app.css"),
                               url(server, "/health")], capture_output=True, timeout=60)
        assert proc.returncode == 0, proc.stderr
        entries = json.load(open(har))["log"]["entries"]
    assert len(entries) == 200
    assert {e["response"]["status"] for e in entries} == {200}


def test_a_stream_reset_midway_leaves_the_others_whole(server):
    client = FrameClient(server.port)
    try:
        client.request(1, "/proxy/endless")
        client.request(3, "/big.bin")
        client.pump(lambda: len(client.data.get(1, b"")) > 0)
        client.send(RST_STREAM, 0, 1, struct.pack("!I", CANCEL))
        client.pump(lambda: 3 in client.ended)
        assert client.data[3] == big_content()
        client.request(5, "/proxy/stream")
        client.pump(lambda: 5 in client.ended)
        assert client.data[5] == b"".join(b"piece-%d\n" % i for i in range(5))
        assert client.goaway is None
    finally:
        client.close()


@pytest.mark.parametrize("name,frames,outcome", [
    ("DATA on the connection's stream", frame(DATA, 0, 0, b"x"), ("goaway", PROTOCOL_ERROR)),
    ("frame beyond the size limit", frame(PING, 0, 0, b"\0" * 20000), ("goaway", FRAME_SIZE_ERROR)),
    ("undecodable header block", frame(HEADERS, END_HEADERS | END_STREAM, 1, b"\xff\xff\xff\xff\xff"),
     ("goaway", COMPRESSION_ERROR)),
    ("request without :path", frame(HEADERS, END_HEADERS | END_STREAM, 1, header_block(
        [(":method", "GET"), (":scheme", "https"), (":authority", "x")])), ("reset", PROTOCOL_ERROR)),
    ("connection-specific field", frame(HEADERS, END_HEADERS | END_STREAM, 1, header_block(
        [(":method", "GET"), (":scheme", "https"), (":path", "/"), ("connection", "close")])),
     ("reset", PROTOCOL_ERROR)),
    ("body longer than declared", frame(HEADERS, END_HEADERS, 1, header_block(
        [(":method", "POST"), (":scheme", "https"), (":path", "/proxy/echo"), ("content-length", "2")]))
     + frame(DATA, END_STREAM, 1, b"abc"), ("reset", PROTOCOL_ERROR)),
])
def test_malformed_frames_are_connection_or_stream_errors(server, name, frames, outcome):
    client = FrameClient(server.port)
    try:
        client.send_raw(frames)
        kind, code = outcome
        if kind == "goaway":
            client.pump(lambda: client.goaway is not None)
            assert client.goaway[1] == code, name
        else:
            client.pump(lambda: 1 in client.resets)
            assert client.resets[1] == code, name
            client.request(3, "/health")  # the connection itself goes on
            client.pump(lambda: 3 in client.ended)
            assert 3 in client.ended
    finally:
        client.close()
    assert curl(server, "/health").status == 200


# ---- access log and stop sequence -----------------------------------------------------------------------------

def test_access_line_names_http2(server):
    curl(server, "/app.css?marker=h2-access")
    path = os.path.join(server.workdir, "data", "log", "velmar_web_server.ACCESS")
    deadline = time.time() + 5
    while time.time() < deadline:
        lines = [line for line in open(path).read().splitlines() if "marker=h2-access" in line]
        if lines:
            break
        time.sleep(0.05)
    assert '"GET /app.css?marker=h2-access HTTP/2.0" 200 ' in lines[0]


def test_sigterm_sends_goaway_and_lets_the_slow_request_finish(own_server):
    client = FrameClient(own_server.port)
    try:
        client.request(1, "/proxy/slow")
        time.sleep(0.3)
        own_server.proc.send_signal(signal.SIGTERM)
        client.pump(lambda: client.goaway is not None)
        assert client.goaway == (1, NO_ERROR)
        assert 1 not in client.ended
        client.pump(lambda: 1 in client.ended)
        assert client.data[1] == b"slow done"
        client.pump(lambda: False)  # then the server closes the connection
        assert client.closed
    finally:
        client.close()
    status, _, _ = own_server.stop()
    assert status == 0


# ---- a browser --------------------------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def browser():
    """Headless Chromium that takes the test certificate."""
    with chromium(["--ignore-certificate-errors"]) as driver:
        yield driver


LOGIN_AND_CALL = """
const [body, done] = arguments;
fetch("/session/create", {method: "POST", credentials: "include", headers: {"Content-Type": "application/json"},
                          body: JSON.stringify({username: "%s", password: "%s", dbName: "velmar"})})
  .then((login) => fetch("/", {method: "POST", credentials: "include",
                               headers: {"Content-Type": "application/vnd.apache.thrift.json"}, body}))
  .then(async (call) => done({status: call.status, body: await call.text(),
                              protocol: performance.getEntriesByType("resource").map((e) => e.nextHopProtocol)}))
  .catch((error) => done({error: String(error)}));
"""


def test_chromium_loads_the_index_over_h2_and_calls_thrift(server, browser, module_standin):
    browser.get(url(server, "/velmar/sql-editor"))
    assert browser.execute_script("return performance.getEntries()[0].nextHopProtocol") == "h2"
    module_standin.clear_calls()
    result = browser.execute_async_script(LOGIN_AND_CALL % (DEMO_USER, DEMO_PASSWORD),
                                          encode("json", "sql_execute", sql_args(SUBSTITUTE)).decode())
    assert result.get("status") == 200, result
    assert set(result["protocol"]) == {"h2"}
    seen = module_standin.calls("sql_execute")
    assert seen and SUBSTITUTE.encode() not in base64.b64decode(seen[-1]["body"])
