"""The configured reverse-proxy routes through the built server, in front of a recording HTTP target:
forwarded paths, headers, every method with its body, streamed answers, an unreachable target, and protocol
switches whose bytes pass both ways (plain and TLS listeners), also across a shutdown."""
import http.client
import http.server
import os
import re
import select
import signal
import socket
import ssl
import threading
import time

import pytest

from harness import QuietHandler, closing_fixture, held_port
from server_client import start_server, tls_options

FRONT_END = {"index.html": "<html><body>front</body></html>"}
METHODS = ["CONNECT", "DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PROPFIND", "PUT", "TRACE", "REPORT"]


class Target:
    """A local HTTP service that records what reaches it. It answers 200 with "<METHOD> <target>" as the body,
    streams /stream in two pieces (the second only once `release` is set), answers /cors (whole) and
    /cors-stream (chunked) with CORS and Vary headers of its own, and answers a request carrying an
    Upgrade header with 101 "echo", a greeting, and then echoes every byte until the peer closes (or closes
    first after echoing "bye")."""

    def __init__(self):
        self.seen = []
        self.release = threading.Event()
        self.tunnel_closed = threading.Event()
        target = self

        class Handler(QuietHandler):
            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                target.seen.append({"method": self.command, "target": self.path, "headers": self.headers,
                                    "body": body})
                if self.headers.get("Upgrade"):
                    return self.echo()
                if self.path == "/stream":
                    return self.stream()
                if self.path.startswith("/cors"):
                    return self.own_cors(streamed=self.path == "/cors-stream")
                reply = f"{self.command} {self.path}".encode()
                self.send_response(200)
                self.send_header("Content-Length", str(len(reply)))
                self.send_header("X-From-Target", "1")
                self.send_header("Keep-Alive", "timeout=99")
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(reply)

            def stream(self):
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                self.wfile.write(b"6\r\nfirst \r\n")
                self.wfile.flush()
                target.release.wait(20)
                self.wfile.write(b"6\r\nsecond\r\n0\r\n\r\n")

            def own_cors(self, streamed):
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "https://target.example")
                self.send_header("Access-Control-Allow-Credentials", "false")
                self.send_header("Vary", "origin, Accept-Encoding")
                self.send_header("Vary", "Cookie")
                if streamed:
                    self.send_header("Transfer-Encoding", "chunked")
                    self.end_headers()
                    self.wfile.write(b"4\r\ncors\r\n0\r\n\r\n")
                else:
                    self.send_header("Content-Length", "4")
                    self.end_headers()
                    self.wfile.write(b"cors")

            def echo(self):
                self.wfile.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: echo\r\nConnection: Upgrade\r\n"
                                 b"X-Tunnel: yes\r\n\r\nhello ")
                self.wfile.flush()
                self.close_connection = True
                try:
                    while True:
                        data = self.connection.recv(65536)
                        if not data:
                            break
                        self.connection.sendall(data)
                        if data.endswith(b"bye"):
                            break
                except OSError:
                    pass
                target.tunnel_closed.set()

        for method in METHODS:
            setattr(Handler, "do_" + method, Handler.answer)
        self.site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.site.daemon_threads = True
        threading.Thread(target=self.site.serve_forever, daemon=True).start()
        self.host = f"127.0.0.1:{self.site.server_address[1]}"

    def last(self):
        return self.seen[-1]

    def close(self):
        self.release.set()
        self.site.shutdown()
        self.site.server_close()


target = closing_fixture(Target)


@pytest.fixture(scope="module")
def server(target):
    # A port held without listening: connections to it are refused, and no other program can take it meanwhile.
    with held_port() as held:
        down = f"127.0.0.1:{held.getsockname()[1]}"
        entries = [f"/reports:http://{target.host}", f"/deep:http://{target.host}/base/path?from=target",
                   f"/down:http://{down}"]
        with start_server("--reverse-proxy", ",".join(entries), frontend=FRONT_END) as s:
            yield s


@pytest.fixture(scope="module")
def root_server(target):
    with start_server("--reverse-proxy", f"/:http://{target.host}", frontend=FRONT_END) as s:
        yield s


def ask(server, method, path, headers=None, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=20)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response, response.read()
    finally:
        connection.close()


@pytest.mark.parametrize("fixture,method,path,forwarded", [
    ("server", "GET", "/reports/api/list?x=1", "/api/list?x=1"),
    ("server", "GET", "/reports", "/"),
    ("server", "GET", "/reports?x=1", "/?x=1"),
    ("server", "GET", "/reports/", "/"),
    ("server", "GET", "/reports/a%2Fb/c%20d?q=%20&r=+", "/a%2Fb/c%20d?q=%20&r=+"),
    ("server", "GET", "/deep/api/list", "/api/list"),
    ("server", "GET", "/deep", "/"),
    ("root_server", "GET", "/api/list?x=1", "/api/list?x=1"),
    ("root_server", "GET", "/", "/"),
    ("root_server", "POST", "/", "/"),
])
def test_the_target_receives_the_path_below_the_entry_and_the_request_query(request, target, fixture, method,
                                                                            path, forwarded):
    # A POST of a Thrift call, which the server's own route on "/" would take.
    headers, body = ({"Content-Type": "application/vnd.apache.thrift.json"}, b"[]") if method == "POST" else ({}, None)
    response, body = ask(request.getfixturevalue(fixture), method, path, headers, body)
    assert (response.status, body) == (200, f"{method} {forwarded}".encode())
    assert target.last()["target"] == forwarded


def test_a_root_entry_leaves_the_more_specific_routes_to_the_server(root_server, target):
    count = len(target.seen)
    response, body = ask(root_server, "GET", "/health")
    assert (response.status, body) == (200, b"")
    assert len(target.seen) == count


def test_forwarding_headers_are_added_after_earlier_values_and_hop_by_hop_ones_stay_behind(server, target):
    response, _ = ask(server, "GET", "/reports/h", {
        "Host": "front.example:8443",
        "X-Forwarded-Host": "earlier.example",
        "X-Origin-Host": "earlier-origin.example",
        "X-Forwarded-For": "10.1.1.1",
        "Connection": "keep-alive, X-Hop",
        "X-Hop": "named by Connection",
        "Keep-Alive": "timeout=5",
        "Proxy-Authorization": "Basic eDp5",
        "Te": "trailers",
        "X-Kept": "kept",
    })
    assert response.status == 200
    assert response.getheader("X-From-Target") == "1"
    assert response.getheader("Keep-Alive") is None
    headers = target.last()["headers"]
    assert headers.get_all("Host") == ["front.example:8443"]
    assert headers.get_all("X-Forwarded-Host") == ["earlier.example", "front.example:8443"]
    assert headers.get_all("X-Origin-Host") == ["earlier-origin.example", target.host]
    assert headers.get_all("X-Forwarded-For") == ["10.1.1.1, 127.0.0.1"]
    assert headers.get("X-Kept") == "kept"
    for gone in ("X-Hop", "Keep-Alive", "Proxy-Authorization", "Te", "X-Real-IP", "X-Forwarded-Proto"):
        assert headers.get(gone) is None, gone


def test_the_target_host_and_port_name_the_origin_and_the_incoming_host_is_kept(server, target):
    ask(server, "GET", "/deep/x", {"Host": "plain.example"})
    headers = target.last()["headers"]
    assert headers.get_all("X-Origin-Host") == [target.host]
    assert headers.get_all("X-Forwarded-Host") == ["plain.example"]
    assert headers.get_all("Host") == ["plain.example"]


@pytest.mark.parametrize("method", METHODS)
def test_every_method_reaches_the_target_with_its_body(server, target, method):
    sent = f"body of {method}".encode()
    # Same-origin, so that the front door's CORS step does not answer an OPTIONS request itself.
    headers = {"Content-Type": "text/plain", "Origin": server.url}
    response, body = ask(server, method, f"/reports/m/{method.lower()}?k=v", headers, sent)
    assert response.status == 200
    assert body == (b"" if method == "HEAD" else f"{method} /m/{method.lower()}?k=v".encode())
    seen = target.last()
    assert (seen["method"], seen["body"]) == (method, sent)


def test_an_answer_comes_back_while_the_target_is_still_sending_it(server, target):
    target.release.clear()
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=20)
    try:
        connection.request("GET", "/reports/stream")
        response = connection.getresponse()
        assert response.status == 200
        assert response.read(6) == b"first "  # the target holds the rest back until this arrived
        target.release.set()
        assert response.read() == b"second"
    finally:
        connection.close()


@pytest.mark.parametrize("method", ["GET", "POST", "HEAD"])
def test_an_unreachable_target_is_answered_502_without_a_body(server, method):
    response, body = ask(server, method, "/down/anything", body=b"x" if method == "POST" else None)
    assert (response.status, body) == (502, b"")
    response, body = ask(server, "GET", "/down")
    assert (response.status, body) == (502, b"")


@pytest.mark.parametrize("path", ["/reports/cors", "/reports/cors-stream"])
@pytest.mark.parametrize("accept_encoding", ["identity", "gzip"])
def test_the_front_doors_cors_values_replace_the_targets_own(server, path, accept_encoding):
    response, _ = ask(server, "GET", path, {"Origin": "https://app.example", "Accept-Encoding": accept_encoding})
    assert response.status == 200
    assert response.headers.get_all("Access-Control-Allow-Origin") == ["https://app.example"]
    assert response.headers.get_all("Access-Control-Allow-Credentials") == ["true"]
    tokens = [token.strip().lower() for value in response.headers.get_all("Vary") for token in value.split(",")]
    assert sorted(tokens) == ["accept-encoding", "cookie", "origin"]


UPGRADE = (b"GET /reports/ws?room=1 HTTP/1.1\r\nHost: front.example\r\nConnection: Upgrade\r\nUpgrade: echo\r\n"
           b"\r\n")


def read_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        assert chunk, data
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode(), rest


def read_exactly(sock, count, already=b""):
    data = already
    while len(data) < count:
        chunk = sock.recv(65536)
        assert chunk, (len(data), count)
        data += chunk
    return data


def open_tunnel(sock, upgrade=UPGRADE):
    """Asks for the echo protocol (with bytes sent right behind the request) and reads the 101 and the greeting."""
    sock.sendall(upgrade + b"early ")
    head, rest = read_head(sock)
    lines = head.split("\r\n")
    assert lines[0] == "HTTP/1.1 101 Switching Protocols"
    fields = [tuple(part.strip() for part in line.split(":", 1)) for line in lines[1:]]
    assert ("Upgrade", "echo") in fields
    assert ("Connection", "Upgrade") in fields
    assert ("X-Tunnel", "yes") in fields
    assert not any(name.lower() in ("content-length", "transfer-encoding") for name, _ in fields)
    assert read_exactly(sock, len(b"hello early "), rest) == b"hello early "


def echo_of(sock, payload):
    """Sends `payload` while reading what comes back, both in this one thread (a TLS socket takes no second one)."""
    sock.setblocking(False)
    sent, received = 0, bytearray()
    deadline = time.monotonic() + 30
    while len(received) < len(payload) and time.monotonic() < deadline:
        if sent < len(payload):
            try:
                sent += sock.send(payload[sent:sent + 65536])
            except (BlockingIOError, ssl.SSLWantWriteError, ssl.SSLWantReadError):
                pass
        try:
            chunk = sock.recv(65536)
            assert chunk, f"closed after {len(received)} of {len(payload)} bytes"
            received += chunk
        except (BlockingIOError, ssl.SSLWantReadError, ssl.SSLWantWriteError):
            select.select([sock], [sock] if sent < len(payload) else [], [], 1)
    sock.settimeout(20)
    return bytes(received)


def exchange_through(sock, target):
    payload = os.urandom(1 << 20).replace(b"e", b"f")  # far more than the tunnel holds at once; never "bye"
    assert echo_of(sock, payload) == payload
    sock.sendall(b"bye")  # the target echoes it and closes its side
    assert read_exactly(sock, 3) == b"bye"
    assert sock.recv(16) == b""
    assert target.tunnel_closed.wait(10)


def test_a_protocol_switch_joins_the_two_connections_until_the_target_closes(server, target):
    target.tunnel_closed.clear()
    with socket.create_connection(("127.0.0.1", server.port), timeout=20) as sock:
        open_tunnel(sock)
        exchange_through(sock, target)
    seen = target.last()
    assert seen["target"] == "/ws?room=1"
    assert (seen["headers"].get("Upgrade"), seen["headers"].get("Connection")) == ("echo", "Upgrade")


def access_lines(server, fragment):
    with open(os.path.join(server.workdir, "data", "log", "velmar_web_server.ACCESS"), encoding="utf-8") as f:
        return [line for line in f.read().splitlines() if fragment in line]


def test_a_tunnels_access_line_is_written_at_its_end_with_the_bytes_each_way_and_its_duration(server, target):
    target.tunnel_closed.clear()
    payload = os.urandom(3 << 20).replace(b"e", b"f")  # never "bye"
    with socket.create_connection(("127.0.0.1", server.port), timeout=20) as sock:
        open_tunnel(sock, UPGRADE.replace(b"room=1", b"room=counted&token=t0k"))
        assert echo_of(sock, payload) == payload
        time.sleep(0.3)
        assert access_lines(server, "room=counted") == []  # the tunnel is still open
        sock.sendall(b"bye")
        assert read_exactly(sock, 3) == b"bye"
        assert sock.recv(16) == b""
    assert target.tunnel_closed.wait(10)
    deadline = time.monotonic() + 10
    while not access_lines(server, "room=counted") and time.monotonic() < deadline:
        time.sleep(0.05)
    [line] = access_lines(server, "room=counted")
    match = re.search(r'"GET /reports/ws\?room=counted&token=REDACTED HTTP/1\.1" 101 (\d+) in=(\d+) '
                      r'duration=(\d+\.\d{3})s$', line)
    assert match, line
    from_client = len(b"early ") + len(payload) + len(b"bye")
    assert (int(match[1]), int(match[2])) == (len(b"hello ") + from_client, from_client)
    assert float(match[3]) >= 0.3


def test_a_client_that_closes_its_tunnel_closes_the_target_side_too(server, target):
    target.tunnel_closed.clear()
    with socket.create_connection(("127.0.0.1", server.port), timeout=20) as sock:
        open_tunnel(sock)
    assert target.tunnel_closed.wait(10)
    response, _ = ask(server, "GET", "/reports/after")  # the server goes on serving
    assert response.status == 200


def test_a_switch_to_a_protocol_not_asked_for_is_a_bad_gateway(server, target):
    with socket.create_connection(("127.0.0.1", server.port), timeout=20) as sock:
        sock.sendall(UPGRADE.replace(b"Upgrade: echo", b"Upgrade: other"))
        head, _ = read_head(sock)
    assert head.startswith("HTTP/1.1 502 ")


def test_a_tunnel_over_the_tls_listener(target, certificate):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    target.tunnel_closed.clear()
    with start_server("--reverse-proxy", f"/reports:http://{target.host}", *tls_options(certificate),
                      frontend=FRONT_END) as s:
        with context.wrap_socket(socket.create_connection(("127.0.0.1", s.port), timeout=20)) as sock:
            open_tunnel(sock)
            exchange_through(sock, target)


def test_a_tunnel_where_nothing_moves_for_the_server_timeout_is_closed(target):
    target.tunnel_closed.clear()
    with start_server("--reverse-proxy", f"/reports:http://{target.host}", "--timeout=1s", frontend=FRONT_END) as s:
        with socket.create_connection(("127.0.0.1", s.port), timeout=20) as sock:
            open_tunnel(sock)
            began = time.monotonic()
            assert sock.recv(16) == b""
            assert 0.8 < time.monotonic() - began < 10
        assert target.tunnel_closed.wait(10)


def test_a_shutdown_closes_open_tunnels_instead_of_waiting_for_them(target):
    target.tunnel_closed.clear()
    with start_server("--reverse-proxy", f"/reports:http://{target.host}", frontend=FRONT_END) as s:
        with socket.create_connection(("127.0.0.1", s.port), timeout=20) as sock:
            open_tunnel(sock)
            began = time.monotonic()
            status, _, _ = s.stop(signal.SIGTERM, timeout=20)
            assert status == 0
            assert time.monotonic() - began < 4  # well within the shutdown's grace of five seconds
            assert sock.recv(16) == b""
    assert target.tunnel_closed.wait(10)
