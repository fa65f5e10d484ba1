"""Greedy and slow clients against the built server, over raw sockets: a body beyond its route's bound is refused
before it is read (the process's peak memory, from /proc, stays low), the redirect listener reads no body, bodies
held at once stay within the body budget, a body that stalls is dropped at its read deadline, and at the
descriptor cap the connections that never sent a whole head give way to a new client and to tunnels, whose two
descriptors both count."""
import json
import os
import resource
import socket
import threading
import time
from contextlib import contextmanager

import pytest

from harness import free_port
from server_client import start_server, tls_options
from test_large_thrift_calls import CONTENT_TYPES, load_call, open_sockets as sockets_of
from test_reverse_proxy_routes import UPGRADE, Target, read_exactly, read_head

MiB = 1 << 20
HUGE = 256 * MiB  # what a greedy client offers; far beyond every bound but the Thrift route's
SMALL_GROWTH = 48 * MiB  # the peak memory a refused body may add: none of it is held


def status_of(port, path="/health"):
    """The status line of a GET on a fresh connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        connection.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
        return read_status_line(connection)


def read_status_line(connection):
    received = b""
    while b"\r\n" not in received:
        piece = connection.recv(4096)
        if not piece:
            break
        received += piece
    return received.split(b"\r\n", 1)[0].decode(errors="replace")


def peak_memory(server):
    """The server's peak resident memory so far (VmHWM), in bytes."""
    with open(f"/proc/{server.proc.pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM")


def keep_sending(connection, total, chunked):
    """Sends `total` body bytes (in chunks when `chunked`) until done or the server stops taking them."""
    piece = b"a" * MiB
    framed = b"%x\r\n" % len(piece) + piece + b"\r\n" if chunked else piece
    try:
        for _ in range(total // MiB):
            connection.sendall(framed)
        if chunked:
            connection.sendall(b"0\r\n\r\n")
    except OSError:
        pass  # refused and closed: the rest is never sent


def offer_body(port, method, path, total, chunked=False, headers=""):
    """Sends a request whose body of `total` bytes goes out beside the wait for the answer; the status line."""
    framing = "Transfer-Encoding: chunked" if chunked else f"Content-Length: {total}"
    with socket.create_connection(("127.0.0.1", port), timeout=30) as connection:
        connection.sendall(f"{method} {path} HTTP/1.1\r\nHost: x\r\n{headers}{framing}\r\n\r\n".encode())
        sender = threading.Thread(target=keep_sending, args=(connection, total, chunked))
        sender.start()
        status = read_status_line(connection)
        try:
            connection.shutdown(socket.SHUT_RDWR)  # stops the sender
        except OSError:
            pass  # the server has already ended the connection
        sender.join(timeout=60)
    return status


@pytest.fixture(scope="module")
def saml_server(module_standin):
    """The server in legacy mode with a servers list that names a SAML provider, so /saml-post is routed."""
    front_end = {"index.html": "<html><body>front</body></html>",
                 "servers.json": json.dumps([{"SAMLurl": "https://idp.example/sso"}])}
    with start_server(standin=module_standin, frontend=front_end) as server:
        yield server


@pytest.mark.parametrize("method,path,chunked", [
    ("GET", "/health", False),
    ("POST", "/health", True),
    ("POST", "/saml-post", False),
    ("POST", "/saml-post", True),
    ("PUT", "/no/such/route", False),
])
def test_a_body_beyond_its_routes_bound_is_refused_before_it_is_read(saml_server, method, path, chunked):
    before = peak_memory(saml_server)
    status = offer_body(saml_server.port, method, path, HUGE, chunked,
                        headers="Content-Type: application/x-www-form-urlencoded\r\n")
    assert status.startswith("HTTP/1.1 413 "), status
    assert peak_memory(saml_server) - before < SMALL_GROWTH
    # Still serving (a path that the login redirect leaves alone).
    assert status_of(saml_server.port, "/saml-error.html") == "HTTP/1.1 200 OK"


def test_a_thrift_call_beyond_the_small_bound_still_arrives(saml_server, module_standin):
    module_standin.clear_calls()
    body = load_call("binary", "legacy-session", b"x" * (8 * MiB))
    with socket.create_connection(("127.0.0.1", saml_server.port), timeout=60) as connection:
        connection.sendall(f"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: {CONTENT_TYPES['binary']}\r\n"
                           f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
        assert read_status_line(connection) == "HTTP/1.1 200 OK"
    assert len(module_standin.calls("load_table_binary_arrow")) == 1


def test_the_redirect_listener_reads_no_body(certificate):
    redirect_port = free_port()
    with start_server(*tls_options(certificate), "--enable-https-redirect",
                      f"--http-to-https-redirect-port={redirect_port}") as server:
        before = peak_memory(server)
        assert offer_body(redirect_port, "POST", "/a", HUGE).startswith("HTTP/1.1 307 ")
        assert peak_memory(server) - before < SMALL_GROWTH


def test_bodies_held_at_once_stay_within_the_budget(module_standin):
    budget = 64 * MiB
    body = load_call("binary", "legacy-session", b"x" * (40 * MiB))  # two do not fit at once
    # A reverse-proxy route reads its body whole before it passes it on (a large Thrift call streams instead).
    head = (f"POST /bulk HTTP/1.1\r\nHost: x\r\nContent-Type: {CONTENT_TYPES['binary']}\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    with start_server(f"--client-body-budget={budget}", "--reverse-proxy", f"/bulk:{module_standin.binary_url}",
                      standin=module_standin) as server:
        with socket.create_connection(("127.0.0.1", server.port), timeout=60) as holding:
            holding.sendall(head + body[:len(body) // 2])
            time.sleep(0.5)  # its share is taken
            with socket.create_connection(("127.0.0.1", server.port), timeout=60) as second:
                second.sendall(head)
                assert read_status_line(second) == "HTTP/1.1 503 Service Unavailable"
            holding.sendall(body[len(body) // 2:])
            assert read_status_line(holding) == "HTTP/1.1 200 OK"
        # Its share went back: the next one fits.
        with socket.create_connection(("127.0.0.1", server.port), timeout=60) as third:
            third.sendall(head + body)
            assert read_status_line(third) == "HTTP/1.1 200 OK"


def test_a_body_that_stalls_is_dropped_at_its_read_deadline():
    with start_server("--client-body-timeout=1s") as server:
        with socket.create_connection(("127.0.0.1", server.port), timeout=30) as connection:
            connection.sendall(b"POST /session/create HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"user")
            started = time.monotonic()
            assert connection.recv(4096) == b""  # closed without an answer
            assert time.monotonic() - started < 10
        assert status_of(server.port) == "HTTP/1.1 200 OK"


def descriptors_of(server):
    """Every descriptor the server has open: sockets, files, log files, its event loops' own."""
    return len(os.listdir(f"/proc/{server.proc.pid}/fd"))


@contextmanager
def peak_sockets(server):
    """Samples the server's sockets while the block runs; the list's first item is then their peak, its
    second that of all its descriptors."""
    peak, done = [0, 0], threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], sockets_of(server))
            peak[1] = max(peak[1], descriptors_of(server))

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        yield peak
    finally:
        done.set()
        sampler.join()


@contextmanager
def open_file_limit(limit):
    """Processes started inside get this open-file limit; the server's connection cap follows from it."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (limit, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def test_at_the_cap_slow_heads_give_way_to_a_new_clients_request():
    with open_file_limit(256):  # a cap of 128 descriptors: a quarter, at least 128, stays free
        server = start_server()
    with server:
        slow_heads = []
        try:
            with peak_sockets(server) as peak:
                for _ in range(200):
                    connection = socket.create_connection(("127.0.0.1", server.port), timeout=10)
                    connection.sendall(b"GET /health HTTP/1.1\r\nHo")
                    slow_heads.append(connection)
                time.sleep(0.5)
                for _ in range(20):  # each takes the place of a slow head
                    assert status_of(server.port) == "HTTP/1.1 200 OK"
            assert sockets_of(server) <= 128 + 1  # the cap, and the listener
            assert peak[0] <= 128 + 1, "over the cap while connections gave way"
            # The cap holds every descriptor: those outside the connections' count take their places first.
            assert descriptors_of(server) <= 128
            assert peak[1] <= 128, "descriptors over the cap"
        finally:
            for connection in slow_heads:
                connection.close()


def read_answer(connection):
    """One whole answer with a length; its status line."""
    head, rest = read_head(connection)
    lines = head.split("\r\n")
    fields = dict(line.lower().split(":", 1) for line in lines[1:])
    read_exactly(connection, int(fields["content-length"]), rest)
    return lines[0]


def test_tunnels_count_both_descriptors_and_idle_connections_give_way_to_them():
    target = Target()
    target.site.socket.listen(128)  # the tunnels' connections all arrive at once
    try:
        with open_file_limit(256):  # a cap of 128 descriptors
            server = start_server("--reverse-proxy", f"/reports:http://{target.host}")
        with server:
            # Together beyond the cap, which the server's other descriptors (log files, event loops) share.
            idle = [socket.create_connection(("127.0.0.1", server.port), timeout=10) for _ in range(35)]
            # Connections in use, all taken in below the cap; each then becomes a tunnel, whose far side is a
            # descriptor more.
            busy = [socket.create_connection(("127.0.0.1", server.port), timeout=10) for _ in range(35)]
            try:
                for connection in busy:
                    connection.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
                    assert read_answer(connection) == "HTTP/1.1 200 OK"
                with peak_sockets(server) as peak:
                    for connection in busy:  # all at once: many need room at the same moment
                        connection.sendall(UPGRADE)
                    for connection in busy:
                        assert read_status_line(connection) == "HTTP/1.1 101 Switching Protocols"
                    time.sleep(0.5)
                assert descriptors_of(server) <= 128
                assert peak[1] <= 128, "over the cap while connections gave way"
                assert status_of(server.port) == "HTTP/1.1 200 OK"
            finally:
                for connection in idle + busy:
                    connection.close()
    finally:
        target.close()
