"""Hostile HTTP/2 clients against the built server over TLS (python3-h2 as the client): streams whose answers
are never read, streams reset as soon as they are opened on a reverse-proxy route, a flood of such resets,
and a request body that stalls. The server must let go of what those streams hold and go on serving everyone
else."""
import os
import select
import socket
import ssl
import time

import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.exceptions
import h2.settings
import pytest

from harness import LocalSite, QuietHandler, closing_fixture
from server_client import start_server, tls_options

BIG_FILE_SIZE = 8 * 1024 * 1024
SEND_TIMEOUT = 2  # seconds: the server's send deadline in these tests
BACKEND_DELAY = 3  # seconds the recording backend takes over a slow request
BODY_TIMEOUT = 1  # seconds: the server's deadline between two reads of a request body
BODY_BUDGET = 1 << 20  # the process's request bodies held at once
BUDGET_HALF_AND_MORE = 600 * 1024  # two bodies of this size do not fit in the budget at once


class Backend(LocalSite):
    """An HTTP/1.1 service behind the reverse proxy that records every request as it arrives. A path ending in
    "/slow" is answered only after BACKEND_DELAY seconds, and the backend notes whether the proxy closed its
    connection meanwhile (it gave the call up)."""

    def __init__(self):
        self.seen = []
        self.abandoned = []
        backend = self

        class Handler(QuietHandler):
            def do_GET(self):
                backend.seen.append(self.path)
                if self.path.endswith("/slow"):
                    readable, _, _ = select.select([self.connection], [], [], BACKEND_DELAY)
                    if readable and not self.connection.recv(1, socket.MSG_PEEK):
                        backend.abandoned.append(self.path)
                        self.close_connection = True
                        return
                self.answer_ok()

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                backend.seen.append(self.path)
                self.answer_ok()

            def answer_ok(self):
                self.send_response(200)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"ok")

        super().__init__(Handler)


backend = closing_fixture(Backend)


@pytest.fixture(scope="module")
def server(backend, certificate):
    front_end = {"index.html": "<html><head></head><body>front</body></html>", "big.bin": os.urandom(BIG_FILE_SIZE)}
    with start_server(*tls_options(certificate), "--send-timeout", f"{SEND_TIMEOUT}s",
                      "--client-body-timeout", f"{BODY_TIMEOUT}s", f"--client-body-budget={BODY_BUDGET}",
                      "--reverse-proxy", f"/rp:{backend.url}", frontend=front_end) as running:
        yield running


def open_descriptors(server):
    return len(os.listdir(f"/proc/{server.proc.pid}/fd"))


class Client:
    """One HTTP/2 connection over TLS, driven frame by frame."""

    def __init__(self, server, window=None):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        context.set_alpn_protocols(["h2"])
        self.sock = context.wrap_socket(socket.create_connection(("127.0.0.1", server.port), timeout=10))
        assert self.sock.selected_alpn_protocol() == "h2"
        self.conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True))
        self.conn.initiate_connection()
        if window is not None:
            self.conn.update_settings({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: window})
        self.flush()
        self.answers, self.bodies, self.resets, self.ended = {}, {}, {}, set()
        self.goaway = None

    def flush(self):
        data = self.conn.data_to_send()
        if data:
            self.sock.sendall(data)

    def get(self, path, extra=(), flush=True):
        stream = self.conn.get_next_available_stream_id()
        self.conn.send_headers(stream, [(":method", "GET"), (":scheme", "https"), (":authority", "127.0.0.1"),
                                        (":path", path), *extra], end_stream=True)
        if flush:
            self.flush()
        return stream

    def post(self, path, length, body, extra=()):
        """Opens a POST that declares `length` body bytes and sends `body` of them; the whole body ends it."""
        stream = self.conn.get_next_available_stream_id()
        self.conn.send_headers(stream, [(":method", "POST"), (":scheme", "https"), (":authority", "127.0.0.1"),
                                        (":path", path), ("content-length", str(length)), *extra])
        whole = len(body) == length
        while body:  # within the server's flow-control windows
            room = min(self.conn.local_flow_control_window(stream), self.conn.max_outbound_frame_size, len(body))
            if room == 0:
                self.flush()
                assert self.read_until(lambda: self.conn.local_flow_control_window(stream) > 0, 10), path
                continue
            self.conn.send_data(stream, body[:room])
            body = body[room:]
        if whole:
            self.conn.end_stream(stream)
        self.flush()
        return stream

    def reset(self, stream, flush=True):
        self.conn.reset_stream(stream, h2.errors.ErrorCodes.CANCEL)
        if flush:
            self.flush()

    def read_until(self, done, timeout, pause=0):
        """Handles the server's frames (taking answer data as it comes, after `pause` seconds before each read)
        until `done()` holds; False when the time runs out or the connection ends first."""
        end = time.time() + timeout
        while not done():
            time.sleep(pause)
            left = end - time.time()
            if left <= 0 or self.goaway is not None and not self.conn.open_outbound_streams:
                return done()
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except (socket.timeout, ssl.SSLError, ConnectionError):
                return done()
            if not data:
                return done()
            for event in self.conn.receive_data(data):
                self.handle(event)
            self.flush()
        return True

    def handle(self, event):
        if isinstance(event, h2.events.ResponseReceived):
            self.answers[event.stream_id] = dict(event.headers)
        elif isinstance(event, h2.events.DataReceived):
            # Appended in place: adding to a bytes object copies the whole body at each frame.
            self.bodies.setdefault(event.stream_id, bytearray()).extend(event.data)
            self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
        elif isinstance(event, h2.events.StreamEnded):
            self.ended.add(event.stream_id)
        elif isinstance(event, h2.events.StreamReset):
            self.resets[event.stream_id] = event.error_code
        elif isinstance(event, h2.events.ConnectionTerminated):
            self.goaway = event.error_code

    def fetch(self, path, extra=(), pause=0):
        """One whole request: the status and the body."""
        stream = self.get(path, extra)
        assert self.read_until(lambda: stream in self.ended or stream in self.resets, 15, pause), path
        return self.answers.get(stream, {}).get(b":status"), bytes(self.bodies.get(stream, b""))

    def close(self):
        self.sock.close()


def test_unread_streams_are_reset_at_the_send_deadline_and_their_files_closed(server):
    client = Client(server, window=0)  # the server may send no answer data at all
    before = open_descriptors(server)
    streams = [client.get("/big.bin") for _ in range(40)]
    assert client.read_until(lambda: all(s in client.answers for s in streams), 10)
    held = open_descriptors(server) - before
    assert 0 < held <= len(streams), "each unread answer holds at most its one file"

    started = time.time()
    assert client.read_until(lambda: all(s in client.resets for s in streams), SEND_TIMEOUT + 10)
    assert time.time() - started >= SEND_TIMEOUT - 1
    assert set(client.resets.values()) == {h2.errors.ErrorCodes.CANCEL}
    deadline = time.time() + 5
    while open_descriptors(server) > before:
        assert time.time() < deadline, "the files of the reset streams stay open"
        time.sleep(0.05)

    client.close()
    # A client that keeps reading gets its whole answer, however much longer than the deadline it takes.
    reader = Client(server)
    started = time.time()
    status, body = reader.fetch("/big.bin", extra=[("range", "bytes=0-262143")], pause=0.2)
    assert (status, len(body)) == (b"206", 262144)
    assert time.time() - started > SEND_TIMEOUT
    assert reader.fetch("/big.bin") == (b"200", open(os.path.join(server.workdir, "frontend", "big.bin"), "rb").read())
    reader.close()


@pytest.mark.parametrize("case", ["reset with its headers", "reset while the backend works"])
def test_a_reset_stream_on_a_proxy_route_gives_up_its_backend_call(server, backend, case):
    client = Client(server)
    tag = case.replace(" ", "-")
    if case == "reset with its headers":
        # Both frames in one write: the stream is reset before any work for it starts.
        for i in range(20):
            client.reset(client.get(f"/rp/{tag}-{i}/slow", flush=False), flush=False)
        client.flush()
    else:
        stream = client.get(f"/rp/{tag}/slow")
        deadline = time.time() + 10
        while f"/{tag}/slow" not in backend.seen:
            assert time.time() < deadline, "the request never reached the backend"
            time.sleep(0.02)
        client.reset(stream)
        started = time.time()
        while f"/{tag}/slow" not in backend.abandoned:
            assert time.time() - started < BACKEND_DELAY - 1, "the proxy kept waiting for the backend"
            time.sleep(0.02)

    # The connection goes on serving, through the same route.
    assert client.fetch(f"/rp/{tag}/after") == (b"200", b"ok")
    assert [path for path in backend.seen if tag in path] == \
        ([f"/{tag}/after"] if case == "reset with its headers" else [f"/{tag}/slow", f"/{tag}/after"])
    client.close()


@pytest.mark.parametrize("path", ["/health", "/rp/flood"])
def test_a_reset_flood_gets_goaway_enhance_your_calm_and_the_server_goes_on(server, backend, path):
    client = Client(server)
    sent = 0
    try:
        while client.goaway is None and sent < 20000:
            for _ in range(100):
                client.reset(client.get(path, flush=False), flush=False)
            client.flush()
            sent += 100
            client.read_until(lambda: False, 0.001)
    except (ConnectionError, ssl.SSLError, h2.exceptions.ProtocolError):
        pass  # the server ended the connection
    client.read_until(lambda: client.goaway is not None, 10)
    assert client.goaway == h2.errors.ErrorCodes.ENHANCE_YOUR_CALM, f"after {sent} resets"
    client.close()

    fresh = Client(server)
    assert fresh.fetch("/health")[0] == b"200"
    assert fresh.fetch("/rp/still-served") == (b"200", b"ok")
    fresh.close()


def test_a_stalled_request_body_is_reset_at_its_read_deadline_and_gives_its_budget_back(server, backend):
    client = Client(server)
    # The server's settings open the stream windows wide enough for a whole body.
    assert client.read_until(lambda: client.conn.remote_settings.initial_window_size >= BUDGET_HALF_AND_MORE, 10)
    stalled = client.post("/rp/stalled", BUDGET_HALF_AND_MORE, b"x" * 1000)  # then nothing more
    started = time.time()
    assert client.read_until(lambda: stalled in client.resets, BODY_TIMEOUT + 10), "the stalled stream stays open"
    assert time.time() - started >= BODY_TIMEOUT - 0.5
    assert client.resets[stalled] == h2.errors.ErrorCodes.CANCEL
    assert stalled not in client.answers

    # The same connection goes on, and a body that needs the share the stalled one held fits in the budget.
    body = b"y" * BUDGET_HALF_AND_MORE
    after = client.post("/rp/after-stall", len(body), body)
    assert client.read_until(lambda: after in client.ended or after in client.resets, 15)
    assert (client.answers[after][b":status"], client.bodies[after]) == (b"200", b"ok")
    assert "/after-stall" in backend.seen and "/stalled" not in backend.seen
    client.close()
