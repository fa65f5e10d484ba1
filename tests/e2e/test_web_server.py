"""The HTTP server over real sockets: routing rules, static files, gzip, bad input, shutdown."""
import gzip
import http.client
import json
import os
import socket
import tempfile
import time

import pytest

from server_client import start_server, write_files


def make_workdir():
    """A front end, docs beside it, and a file outside both that no path may reach."""
    workdir = tempfile.mkdtemp(prefix="sorvane-web-")
    write_files(workdir, {"frontend/index.html": "<html><body class=\"app\">front</body></html>",
                          "frontend/app/main.js": "console.log('x');\n" * 200,
                          "frontend/app/big.bin": bytes(range(256)) * 4096,  # 1 MiB
                          "docs/guide/index.html": "guide",
                          "secret.txt": "outside the tree"})
    return workdir


@pytest.fixture(scope="module")
def server():
    with start_server(workdir=make_workdir()) as s:
        yield s


def request(server, method, path, headers=None, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    conn.request(method, path, body=body, headers=headers or {})
    response = conn.getresponse()
    data = response.read()
    conn.close()
    return response, data


def raw_exchange(server, payload, timeout=10):
    with socket.create_connection(("127.0.0.1", server.port), timeout=timeout) as sock:
        sock.sendall(payload)
        chunks = []
        while True:
            try:
                chunk = sock.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            chunks.append(chunk)
        return b"".join(chunks)


@pytest.mark.parametrize("method,path,status,body", [
    ("POST", "/anything", 405, {"message": "Method Not Allowed"}),
    ("PUT", "/health", 405, {"message": "Method Not Allowed"}),
    ("POST", "/_internal/set-servers-json", 405, {"message": "Method Not Allowed"}),
    ("POST", "/data-catalog-upload", 405, {"message": "Method Not Allowed"}),
])
def test_a_path_routed_only_for_other_methods_is_405_json(server, method, path, status, body):
    response, data = request(server, method, path)
    assert response.status == status
    assert response.getheader("Content-Type") == "application/json; charset=UTF-8"
    assert json.loads(data) == body


def test_head_on_a_get_only_route_is_405_without_body(server):
    response, data = request(server, "HEAD", "/")
    assert response.status == 405
    assert data == b""


def test_health_is_200_without_body(server):
    response, data = request(server, "GET", "/health")
    assert response.status == 200
    assert data == b""


def test_front_end_files_with_type_and_directory_index(server):
    response, data = request(server, "GET", "/app/main.js")
    assert response.status == 200
    assert response.getheader("Content-Type").startswith("text/javascript")
    assert data == b"console.log('x');\n" * 200
    response, data = request(server, "GET", "/docs/guide/")
    assert (response.status, data) == (200, b"guide")
    response, data = request(server, "GET", "/index.html")
    assert response.status == 200


@pytest.mark.parametrize("path", ["/../secret.txt", "/app/../../secret.txt", "/%2e%2e/secret.txt",
                                  "/app/%2E%2E/%2E%2E/secret.txt", "/docs/../../secret.txt"])
def test_paths_never_leave_the_tree(server, path):
    reply = raw_exchange(server, f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
    assert b"outside the tree" not in reply
    assert reply.startswith(b"HTTP/1.1 ")


def test_an_invalid_escape_in_the_path_is_a_bad_request(server):
    reply = raw_exchange(server, b"GET /app/%zz HTTP/1.1\r\nHost: x\r\n\r\n")
    assert reply.startswith(b"HTTP/1.1 400 ")


def test_last_modified_and_if_modified_since(server):
    response, _ = request(server, "GET", "/app/main.js")
    stamp = response.getheader("Last-Modified")
    assert stamp.endswith(" GMT")
    response, data = request(server, "GET", "/app/main.js", {"If-Modified-Since": stamp})
    assert (response.status, data) == (304, b"")
    response, _ = request(server, "GET", "/app/main.js", {"If-Modified-Since": "Mon, 01 Jan 2001 00:00:00 GMT"})
    assert response.status == 200


@pytest.mark.parametrize("range_header,status,expected,content_range", [
    ("bytes=0-3", 206, bytes(range(4)), "bytes 0-3/1048576"),
    ("bytes=1048570-", 206, bytes(range(250, 256)), "bytes 1048570-1048575/1048576"),
    ("bytes=-2", 206, bytes([254, 255]), "bytes 1048574-1048575/1048576"),
    ("bytes=2000000-", 416, None, "bytes */1048576"),
    ("items=0-1", 416, None, "bytes */1048576"),
])
def test_byte_ranges(server, range_header, status, expected, content_range):
    response, data = request(server, "GET", "/app/big.bin", {"Range": range_header})
    assert response.status == status
    assert response.getheader("Content-Range") == content_range
    if expected is not None:
        assert data == expected


def test_a_large_file_arrives_whole(server):
    response, data = request(server, "GET", "/app/big.bin")
    assert response.status == 200
    assert data == bytes(range(256)) * 4096


def test_gzip_when_accepted(server):
    response, data = request(server, "GET", "/app/main.js", {"Accept-Encoding": "gzip"})
    assert response.getheader("Content-Encoding") == "gzip"
    assert gzip.decompress(data) == b"console.log('x');\n" * 200
    response, data = request(server, "GET", "/app/main.js")
    assert response.getheader("Content-Encoding") is None
    response, data = request(server, "POST", "/anything", {"Accept-Encoding": "gzip"})
    assert json.loads(gzip.decompress(data)) == {"message": "Method Not Allowed"}


def test_gzip_can_be_switched_off():
    with start_server("--compress=false", workdir=make_workdir()) as s:
        response, data = request(s, "GET", "/app/main.js", {"Accept-Encoding": "gzip"})
        assert response.getheader("Content-Encoding") is None
        assert data == b"console.log('x');\n" * 200


def test_keep_alive_serves_several_requests_on_one_connection(server):
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    for _ in range(3):
        conn.request("GET", "/health")
        response = conn.getresponse()
        response.read()
        assert response.status == 200
    conn.close()


@pytest.mark.parametrize("payload,status", [
    (b"GARBAGE\r\n\r\n", 400),
    (b"GET / HTTP/1.1\r\nBad Header Line\r\n\r\n", 400),
    (b"GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (2 * 1024 * 1024) + b"\r\n\r\n", 431),
    (b"POST /anything HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999\r\n\r\n", 413),
    (b"POST /anything HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", 400),
])
def test_malformed_and_oversized_requests_get_a_clean_status(server, payload, status):
    reply = raw_exchange(server, payload)
    assert reply.startswith(f"HTTP/1.1 {status} ".encode())
    response, _ = request(server, "GET", "/health")  # and the server goes on
    assert response.status == 200


def test_announced_body_lengths_cost_memory_only_as_the_bytes_arrive(server):
    def peak_kib():
        with open(f"/proc/{server.proc.pid}/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))

    before = peak_kib()
    slow = []
    for _ in range(5):  # each announces 100 MB, within the bound, and sends 1 kB of it
        sock = socket.create_connection(("127.0.0.1", server.port), timeout=10)
        sock.sendall(b"POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n" + b"a" * 1000)
        slow.append(sock)
    time.sleep(1)
    growth_mib = (peak_kib() - before) / 1024
    for sock in slow:
        sock.close()
    assert growth_mib < 50, growth_mib
    response, _ = request(server, "GET", "/health")
    assert response.status == 200


def test_a_stalled_client_is_cut_off_after_the_timeout():
    with start_server("--timeout=1s", workdir=make_workdir()) as s:
        with socket.create_connection(("127.0.0.1", s.port), timeout=10) as sock:
            sock.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n")  # never finishes the header
            start = time.time()
            assert sock.recv(100) == b""
            assert time.time() - start < 5


def test_access_log_line_redacts_secrets():
    with start_server("--verbose", workdir=make_workdir()) as s:
        request(s, "GET", "/health?password=hunter2&x=1&token=abc")
        _, out, _ = s.stop()
    line = next(l for l in out.splitlines() if "/health" in l)
    assert '"GET /health?password=REDACTED&x=1&token=REDACTED HTTP/1.1" 200 0' in line
    assert line.startswith("127.0.0.1 - - [")
    assert "hunter2" not in out


def thread_cores(pid):
    """The cores each thread of process `pid` may run on (threads that end meanwhile left out)."""
    cores = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            cores.append(os.sched_getaffinity(int(tid)))
        except ProcessLookupError:
            pass
    return cores


@pytest.mark.parametrize("given", ["some cores", "every core"])
def test_io_threads_keep_a_core_each_only_where_the_server_was_given_cores_of_its_own(given):
    usable = os.sched_getaffinity(0)
    cores = set(sorted(usable)[:-1]) if given == "some cores" else set(range(os.cpu_count()))
    if len(cores) < 2:
        pytest.skip("too few cores to tell a thread kept on one from the others")
    try:
        os.sched_setaffinity(0, cores)  # the server inherits them
    except OSError:
        pytest.skip("this test may not run on every core of the machine")
    try:
        s = start_server(workdir=make_workdir())
    finally:
        os.sched_setaffinity(0, usable)
    expected_kept = sorted(cores) if given == "some cores" else []
    with s:
        # The access log file's writer thread is started by the first request's log line, on an I/O thread; the
        # second request on the same connection is answered after that line was given to it.
        conn = http.client.HTTPConnection("127.0.0.1", s.port, timeout=10)
        for _ in range(2):
            conn.request("GET", "/health")
            conn.getresponse().read()
        conn.close()
        deadline = time.time() + 5
        while True:  # a thread just started spreads itself over the cores as its first step
            threads = thread_cores(s.proc.pid)
            kept = sorted(next(iter(c)) for c in threads if len(c) == 1)
            others = [c for c in threads if len(c) > 1]
            if (kept == expected_kept and all(c == cores for c in others)) or time.time() > deadline:
                break
            time.sleep(0.05)
    assert kept == expected_kept
    assert len(others) >= 3 and all(c == cores for c in others)  # main, bulk, signers, the log writer at least


def test_sigterm_with_nothing_running_ends_at_once_with_status_0():
    s = start_server(workdir=make_workdir())
    start = time.time()
    status, out, _ = s.stop()
    assert status == 0
    assert time.time() - start < 3
    assert f"⇨ http server started on [::]:{s.port}" in out
    s.close()


def test_sighup_stops_the_server_too():
    import signal
    s = start_server(workdir=make_workdir())
    status, _, _ = s.stop(sig=signal.SIGHUP)
    assert status == 0
    s.close()


def test_an_idle_keep_alive_connection_does_not_hold_up_shutdown():
    s = start_server(workdir=make_workdir())
    conn = http.client.HTTPConnection("127.0.0.1", s.port, timeout=10)
    conn.request("GET", "/health")
    conn.getresponse().read()
    start = time.time()
    status, _, _ = s.stop()
    assert status == 0
    assert time.time() - start < 3
    conn.close()
    s.close()
