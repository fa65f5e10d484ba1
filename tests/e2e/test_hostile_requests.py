"""Hostile HTTP/1.1 request heads against the built server, over raw sockets on every listener (plain, TLS and
the redirect listener): each gets its answer and the connection ends, and the server goes on serving.
- header fields of 64 KiB and more (such a field once ended the process);
- Transfer-Encodings that do not end in one "chunked", whose body would be read as the next request: a
  recording target behind a reverse-proxy route must receive nothing of them;
- Host fields that are missing, doubled or more than host[:port]."""
import socket
import ssl
import threading

import pytest

from harness import closing_fixture, free_port, wait_for_port
from server_client import start_server, tls_options

SMUGGLED = b"GET /rp/SMUGGLED HTTP/1.1\r\nHost: a\r\n\r\n"


class RecordingTarget:
    """A reverse-proxy target that records the request line of every request that reaches it."""

    def __init__(self):
        self.seen = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.host = f"127.0.0.1:{self.listener.getsockname()[1]}"
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(connection,), daemon=True).start()

    def serve(self, connection):
        with connection, connection.makefile("rb") as incoming:
            while True:
                line = incoming.readline()
                if not line:
                    return
                length = 0
                while (field := incoming.readline()) not in (b"\r\n", b""):
                    name, _, value = field.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value)
                self.seen.append((line.decode(errors="replace").strip(), incoming.read(length)))
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")

    def close(self):
        self.listener.close()


target = closing_fixture(RecordingTarget)


@pytest.fixture(scope="module")
def plain(target):
    with start_server("--reverse-proxy", f"/rp:http://{target.host}") as server:
        yield server


@pytest.fixture(scope="module")
def secure(certificate):
    """The TLS listener, with the redirect listener beside it."""
    redirect_port = free_port()
    with start_server(*tls_options(certificate), "--enable-https-redirect",
                      f"--http-to-https-redirect-port={redirect_port}") as server:
        wait_for_port(redirect_port, proc=server.proc)
        server.redirect_port = redirect_port
        yield server


@pytest.fixture
def listener(request, plain, secure):
    """(port, TLS or not, the server) of the listener named by the test's parameter."""
    return {"plain": (plain.port, False, plain), "tls": (secure.port, True, secure),
            "redirect": (secure.redirect_port, False, secure)}[request.param]


def exchange(port, tls, data):
    """Sends `data` on a new connection and reads until the server closes it; the status and all that came."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    if tls:
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        sock = context.wrap_socket(sock)
    with sock:
        sock.sendall(data)
        received = b""
        try:
            while chunk := sock.recv(65536):
                received += chunk
        except (ConnectionResetError, ssl.SSLError):
            pass  # a closed TLS connection may end without its closing alert
    status_line = received.split(b"\r\n", 1)[0]
    return int(status_line.split()[1]) if status_line else 0, received


def get(host_fields, version="HTTP/1.1", extra=b""):
    return (f"GET /health {version}\r\n".encode() + host_fields + extra + b"Connection: close\r\n\r\n")


def still_serving(port, tls, server):
    assert server.proc.poll() is None, "the server process has ended"
    status, _ = exchange(port, tls, get(b"Host: 127.0.0.1\r\n"))
    assert status in (200, 307)


def fields_of(received):
    head = received.split(b"\r\n\r\n", 1)[0].decode(errors="replace")
    return dict(line.split(": ", 1) for line in head.split("\r\n")[1:])


@pytest.mark.parametrize("listener", ["plain", "tls", "redirect"], indirect=True)
@pytest.mark.parametrize("value_bytes,refused", [(60000, False), (65535, True), (70000, True), (300000, True)])
def test_a_header_field_over_64_kib_is_431_on_every_listener_and_the_server_goes_on(listener, value_bytes, refused):
    port, tls, server = listener
    status, _ = exchange(port, tls, get(b"Host: 127.0.0.1\r\n", extra=b"X-Foo: " + b"a" * value_bytes + b"\r\n"))
    if refused:
        assert status == 431
    else:
        assert status in (200, 307)
    still_serving(port, tls, server)


@pytest.mark.parametrize("coding", ["chunked, identity", "identity", "gzip", "chunked, gzip", "chunked, chunked"])
def test_a_transfer_encoding_that_does_not_end_in_chunked_is_400_and_its_body_reaches_no_one(plain, target, coding):
    target.seen.clear()
    head = f"POST /rp/a HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: {coding}\r\n\r\n".encode()
    status, received = exchange(plain.port, False, head + SMUGGLED)
    assert status == 400
    assert received.count(b"HTTP/1.1 ") == 1, "more than one answer came back"
    still_serving(plain.port, False, plain)
    assert target.seen == []


def test_a_chunked_body_still_reaches_the_target_whole(plain, target):
    target.seen.clear()
    head = b"POST /rp/a HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
    status, received = exchange(plain.port, False, head + b"5\r\nhello\r\n0\r\n\r\n")
    assert (status, received.endswith(b"ok")) == (200, True)
    assert target.seen == [("POST /a HTTP/1.1", b"hello")]


@pytest.mark.parametrize("listener", ["plain", "tls", "redirect"], indirect=True)
@pytest.mark.parametrize("host_fields,version,host_in_location", [
    (b"", "HTTP/1.1", None),
    (b"Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n", "HTTP/1.1", None),
    (b"Host: 127.0.0.1\r\nHost: evil.example\r\n", "HTTP/1.0", None),
    (b"Host: evil.example/x?\r\n", "HTTP/1.1", None),
    (b"Host: a@evil.example\r\n", "HTTP/1.1", None),
    (b"Host: evil.example:80/x\r\n", "HTTP/1.1", None),
    (b"Host: [::1\r\n", "HTTP/1.1", None),
    (b"Host: host:80\r\n", "HTTP/1.1", "host"),
    (b"Host: [::1]:8080\r\n", "HTTP/1.1", "[::1]"),
    (b"Host: 127.0.0.1\r\n", "HTTP/1.1", "127.0.0.1"),
    (b"", "HTTP/1.0", ""),
])
def test_host_must_be_one_host_and_port(listener, host_fields, version, host_in_location):
    port, tls, server = listener
    status, received = exchange(port, tls, get(host_fields, version))
    if host_in_location is None:
        assert status == 400
        assert b"Location" not in received
    elif port == server.port:
        assert status == 200
    else:
        assert status == 307
        assert fields_of(received)["Location"] == f"https://{host_in_location}:{server.port}/health"
    still_serving(port, tls, server)
