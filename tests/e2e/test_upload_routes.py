"""POST /upload and /data-catalog-upload through the built server and the stand-in: streamed multipart bodies
from curl, hand-made bodies and Chromium's FormData, the import folders they fill, and what they refuse."""
import hashlib
import http.client
import json
import os
import socket
import ssl
import stat
import subprocess
import threading
import time
from http.cookies import SimpleCookie

import pytest

from server_client import DEFAULT_DATABASE, DEMO_PASSWORD, DEMO_USER, SUBSTITUTE, login, request, start_server, \
    tls_options
from test_hostile_http2 import Client

TEXT_TYPE = "text/plain; charset=UTF-8"
READ_ONLY = "Uploads disabled: server running in read-only mode"
BOUNDARY = "sorvane-test-boundary"


def referer(server):
    return f"{server.url}/{DEFAULT_DATABASE}/sql-editor"


def folder_of(server, session_id):
    digest = hashlib.sha256(session_id.encode()).hexdigest()
    return os.path.join(server.workdir, "data", "import", digest)


def token_folder(server, standin):
    [session] = standin.sessions()
    return folder_of(server, session)


def form_body(files=(), fields=()):
    """A multipart body: `files` as (field, file name bytes or text, content bytes), then `fields`."""
    out = b""
    for field, name, content in files:
        name = name.encode() if isinstance(name, str) else name
        out += (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"{field}\"; filename=\"".encode() + name +
                b"\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + b"\r\n")
    for field, value in fields:
        out += f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"{field}\"\r\n\r\n{value}\r\n".encode()
    return out + f"--{BOUNDARY}--\r\n".encode()


def upload(server, cookie, files=(), fields=(), path="/upload", body=None):
    return request(server, "POST", path, body=form_body(files, fields) if body is None else body, cookie=cookie,
                   referer=referer(server), headers={"Content-Type": f"multipart/form-data; boundary={BOUNDARY}"})


def listing(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else None


def read(path):
    with open(path, "rb") as f:
        return f.read()


def curl(server, cookie, *form_args):
    done = subprocess.run(["curl", "-sS", "-o", "-", "-w", "\n%{http_code}", "-H", f"Cookie: {cookie}",
                           "-H", f"Referer: {referer(server)}", *form_args, server.url + "/upload"],
                          capture_output=True, timeout=120)
    body, _, status = done.stdout.rpartition(b"\n")
    return int(status), body


# ---- storing ---------------------------------------------------------------------------------------------------

def test_curl_form_files_land_in_the_token_sessions_folder_under_their_plain_names(server, standin, tmp_path):
    cookie = login(server).cookie
    (tmp_path / "one.csv").write_bytes(b"a,b\n1,2\n")
    (tmp_path / "two").write_bytes(b"first")
    (tmp_path / "three").write_bytes(b"second")
    status, body = curl(server, cookie, "-F", f"file=@{tmp_path / 'one.csv'};filename=../../x.csv",
                        "-F", f"other=@{tmp_path / 'two'};filename=same.txt",
                        "-F", f"other=@{tmp_path / 'three'};filename=same.txt", "-F", f"sessionid={SUBSTITUTE}")
    assert (status, body) == (202, b"x.csvsame.txtsame.txt")
    folder = token_folder(server, standin)
    assert listing(folder) == ["same.txt", "x.csv"]
    assert read(os.path.join(folder, "x.csv")) == b"a,b\n1,2\n"
    assert read(os.path.join(folder, "same.txt")) == b"second"  # the later part of one name wins
    umask = os.umask(0)
    os.umask(umask)
    assert stat.S_IMODE(os.stat(folder).st_mode) == 0o750 & ~umask
    assert stat.S_IMODE(os.stat(os.path.join(folder, "x.csv")).st_mode) == 0o666 & ~umask


@pytest.mark.parametrize("fields, query, folder_key", [
    ([], "", None),
    ([("sessionid", SUBSTITUTE)], "", None),
    ([("sessionid", "")], "", None),
    ([("sessionid", "another-session")], "", "another-session"),
    ([("sessionid", "a/../b")], "", "b"),
    ([], "?sessionid=from-the-query", "from-the-query"),
    ([("sessionid", "from-the-form")], "?sessionid=from-the-query", "from-the-form"),
])
def test_the_folder_follows_the_sessionid_field_even_after_the_files(server, standin, fields, query,
                                                                       folder_key):
    cookie = login(server).cookie
    answer = upload(server, cookie, [("f", "data.csv", b"x")], fields, path="/upload" + query)
    assert (answer.status, answer.body, answer.headers["Content-Type"]) == (202, b"data.csv", TEXT_TYPE)
    folder = token_folder(server, standin) if folder_key is None else folder_of(server, folder_key)
    assert listing(folder) == ["data.csv"]


def test_a_form_without_files_stores_nothing_and_makes_no_folder(server, standin):
    cookie = login(server).cookie
    answer = upload(server, cookie, fields=[("note", "no files here")])
    assert (answer.status, answer.body) == (200, b"")
    assert not os.path.exists(os.path.join(server.workdir, "data", "import"))


def test_an_upload_replaces_a_link_of_its_name_and_never_writes_through_it(server, standin, tmp_path):
    cookie = login(server).cookie
    upload(server, cookie, [("f", "first.csv", b"1")])
    folder = token_folder(server, standin)
    outside = tmp_path / "outside.csv"
    outside.write_bytes(b"must stay")
    os.symlink(outside, os.path.join(folder, "linked.csv"))
    answer = upload(server, cookie, [("f", "linked.csv", b"new content")])
    assert answer.status == 202
    assert outside.read_bytes() == b"must stay"
    assert not os.path.islink(os.path.join(folder, "linked.csv"))
    assert read(os.path.join(folder, "linked.csv")) == b"new content"


def test_a_file_that_cannot_be_stored_answers_500_and_the_earlier_ones_stay(server, standin):
    cookie = login(server).cookie
    upload(server, cookie, [("f", "first.csv", b"1")])
    folder = token_folder(server, standin)
    os.mkdir(os.path.join(folder, "taken.csv"))  # a folder stands where the second file would go
    answer = upload(server, cookie, [("f", "stored.csv", b"kept"), ("f", "taken.csv", b"lost"),
                                     ("f", "later.csv", b"never")])
    assert answer.status == 500 and answer.headers["Content-Type"] == TEXT_TYPE
    assert answer.text.startswith("rename taken.csv: ")
    assert listing(folder) == ["first.csv", "stored.csv", "taken.csv"]  # no temporary file stays
    assert read(os.path.join(folder, "stored.csv")) == b"kept"


def test_same_name_uploads_running_side_by_side_never_mix(server, standin):
    cookie = login(server).cookie
    contents = [bytes([ord("a") + i]) * (3 << 20) for i in range(6)]
    answers = [None] * len(contents)

    def send(i):
        answers[i] = upload(server, cookie, [("f", "same.csv", contents[i])])

    threads = [threading.Thread(target=send, args=(i,)) for i in range(len(contents))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert [a.status for a in answers] == [202] * len(contents)
    folder = token_folder(server, standin)
    assert listing(folder) == ["same.csv"]
    assert read(os.path.join(folder, "same.csv")) in contents


def test_a_large_upload_is_spooled_not_held_and_the_spool_is_emptied(standin, key, tmp_path):
    spool = tmp_path / "spool"
    spool.mkdir()
    big = tmp_path / "big.bin"
    with open(big, "wb") as f:
        block = os.urandom(1 << 20)
        for _ in range(128):
            f.write(block)
    # A sanitizer build keeps freed memory in quarantine: without it, the peak tells what the server holds.
    asan = os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
    with start_server(env={"TMPDIR": str(spool), "ASAN_OPTIONS": asan}, standin=standin, key=key) as server:
        cookie = login(server).cookie

        def peak_kib():
            with open(f"/proc/{server.proc.pid}/status") as f:
                return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))

        before = peak_kib()
        status, body = curl(server, cookie, "-F", f"f=@{big};filename=big.bin")
        growth_mib = (peak_kib() - before) / 1024
        assert (status, body) == (202, b"big.bin")
        stored = os.path.join(token_folder(server, standin), "big.bin")
        assert os.path.getsize(stored) == big.stat().st_size and read(stored) == big.read_bytes()
        assert growth_mib < 100, growth_mib  # the 32 MiB memory budget, not the 128 MiB file
        assert os.listdir(spool) == []


# ---- names, extensions and read-only mode ------------------------------------------------------------------------

@pytest.mark.parametrize("name", [b"a\x00.csv", b"dir/", b"..", b".", b"x/..", b""])
def test_names_without_a_usable_last_element_are_refused_before_anything_is_stored(server, standin, name):
    cookie = login(server).cookie
    answer = upload(server, cookie, [("f", "fine.csv", b"1"), ("f", name, b"2")])
    assert answer.status == 400 and answer.text.startswith("invalid file name: ")
    assert not os.path.exists(os.path.join(server.workdir, "data", "import"))


CHECKED = ["--enable-upload-extension-check"]
OK = (202, None)


@pytest.mark.parametrize("options, names, expected", [
    ([], ["Data.CSV", "archive.tar.gz"], OK),
    (CHECKED, ["Data.CSV"], (400, "file extension unsupported: Data.CSV")),
    (CHECKED, ["good.csv", "archive.tar.gz"], (400, "file extension unsupported: archive.tar.gz")),
    (CHECKED, ["x.shp.xml", "README", "trailing.", "t.zip-7", "p.parquet"], OK),
    (CHECKED + ["--additional-file-upload-extensions", " .abc, ABC "], ["README"],
     (400, "file extension unsupported: README")),
    (CHECKED + ["--additional-file-upload-extensions", " .abc, ABC "], ["x.abc", "y.ABC", "z.csv"], OK),
    (CHECKED + ["--read-only"], ["bad.gz"], (400, "file extension unsupported: bad.gz")),
    (CHECKED + ["--read-only"], ["good.csv"], (401, READ_ONLY)),
    (["--read-only"], [], (401, READ_ONLY)),
])
def test_the_extension_check_comes_before_read_only_mode(standin, key, options, names, expected):
    with start_server(*options, standin=standin, key=key) as server:
        cookie = login(server).cookie
        answer = upload(server, cookie, [("f", name, b"content") for name in names])
        status, text = expected
        assert answer.status == status, answer.text
        if status == 202:
            assert answer.text == "".join(names)
            assert listing(token_folder(server, standin)) == sorted(names)
        else:
            assert answer.text == text
            assert not os.path.exists(os.path.join(server.workdir, "data", "import"))


# ---- the streamed body -----------------------------------------------------------------------------------------

def receive_all(s):
    """What the server sends until it closes the connection."""
    received = b""
    while chunk := s.recv(65536):
        received += chunk
    return received


def test_the_guard_refuses_before_the_body_is_read_and_continue_comes_when_the_handler_reads(server, standin):
    head = (f"POST /upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: {64 << 30}\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n\r\n").encode()
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
        s.sendall(head)
        refused = receive_all(s)
    assert refused.startswith(b"HTTP/1.1 401 ") and b"100 Continue" not in refused

    cookie = login(server).cookie
    body = form_body([("f", "data.csv", b"streamed")])
    head = (f"POST /upload HTTP/1.1\r\nHost: x\r\nCookie: {cookie}\r\nReferer: {referer(server)}\r\n"
            f"Expect: 100-continue\r\nContent-Length: {len(body)}\r\nConnection: close\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n\r\n").encode()
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
        s.sendall(head)
        interim = b""
        while not interim.endswith(b"\r\n\r\n"):
            interim += s.recv(1)
        assert interim == b"HTTP/1.1 100 Continue\r\n\r\n"
        s.sendall(body)
        answered = receive_all(s)
    assert answered.startswith(b"HTTP/1.1 202 ") and answered.endswith(b"data.csv")
    assert read(os.path.join(token_folder(server, standin), "data.csv")) == b"streamed"


def test_a_chunked_upload_is_read_and_the_connection_carries_the_next_request(server, standin):
    cookie = login(server).cookie
    body = form_body([("f", "chunked.csv", b"x" * 100000)])
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
    pieces = (body[i:i + 7000] for i in range(0, len(body), 7000))
    connection.request("POST", "/upload", body=pieces, encode_chunked=True,
                       headers={"Cookie": cookie, "Referer": referer(server), "Transfer-Encoding": "chunked",
                                "Content-Type": f"multipart/form-data; boundary={BOUNDARY}"})
    first = connection.getresponse()
    assert (first.status, first.read()) == (202, b"chunked.csv")
    connection.request("GET", "/health")
    assert connection.getresponse().status == 200
    connection.close()


def pieces_across_delimiters(body, sizes):
    """`body` cut into pieces of `sizes` in turn, and also through the middle of every delimiter, so that each
    boundary falls across a piece edge whatever the sizes."""
    delimiter = f"--{BOUNDARY}".encode()
    cuts = set()
    at = body.find(delimiter)
    while at != -1:
        cuts.add(at + len(delimiter) // 2)
        at = body.find(delimiter, at + 1)
    position, turn = 0, 0
    while position < len(body):
        position += sizes[turn % len(sizes)]
        turn += 1
        cuts.add(position)
    edges = [0, *sorted(cut for cut in cuts if 0 < cut < len(body)), len(body)]
    return [body[start:end] for start, end in zip(edges, edges[1:])]


def tricky_content(size):
    """Random bytes (CR and LF among them) with near-delimiters inside: only a whole delimiter ends a part."""
    near = f"\r\n--{BOUNDARY[:-1]}\r\n--{BOUNDARY}x\r\n\r\n--".encode()
    content = bytearray(os.urandom(size))
    for at in range(0, size - len(near), max(size // 5, len(near))):
        content[at:at + len(near)] = near
    return bytes(content)


def post_in_pieces(server, cookie, body, sizes, chunked=False, pause=0.0005):
    """POSTs the form `body` over a raw socket without Nagle's delay, piece by piece (each as its own chunk when
    `chunked`), pausing between pieces so that they arrive apart; the server's whole answer."""
    framing = "Transfer-Encoding: chunked" if chunked else f"Content-Length: {len(body)}"
    head = (f"POST /upload HTTP/1.1\r\nHost: x\r\nCookie: {cookie}\r\nReferer: {referer(server)}\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n{framing}\r\nConnection: close\r\n\r\n")
    with socket.create_connection(("127.0.0.1", server.port), timeout=60) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(head.encode())
        for piece in pieces_across_delimiters(body, sizes):
            s.sendall(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
            time.sleep(pause)
        if chunked:
            s.sendall(b"0\r\n\r\n")
        return receive_all(s)


@pytest.mark.parametrize("sizes, big, chunked", [
    ([1], 3000, False),                                 # every byte apart
    ([4093, 1, 65537, 7, 999_983], 3 << 20, True),      # odd sizes, as chunks
    ([4 << 20], (9 << 20) + 5, False),                  # 4 MiB pieces around a file spooled past the memory budget
], ids=["1-byte", "odd-sized", "4MiB"])
def test_an_upload_arriving_in_pieces_stores_the_same_bytes(server, standin, sizes, big, chunked):
    cookie = login(server).cookie
    files = [("f", "big.bin", tricky_content(big)), ("f", "empty.txt", b""),
             ("g", "near.csv", f"--{BOUNDARY}\r\n\r\n".encode() + tricky_content(500))]
    answer = post_in_pieces(server, cookie, form_body(files), sizes, chunked)
    assert answer.startswith(b"HTTP/1.1 202 ") and answer.endswith(b"big.binempty.txtnear.csv"), answer[-200:]
    folder = token_folder(server, standin)
    for _, name, content in files:
        assert read(os.path.join(folder, name)) == content, name


def h2_upload(client, path, headers, pieces, pause=0.0005):
    """POSTs over the HTTP/2 `client` with the body as one DATA frame per piece (within the server's windows;
    a long piece goes as several), and waits for the answer: its status and body."""
    stream = client.conn.get_next_available_stream_id()
    client.conn.send_headers(stream, [(":method", "POST"), (":scheme", "https"), (":authority", "127.0.0.1"),
                                      (":path", path), *headers])
    answered = lambda: stream in client.ended or stream in client.resets  # noqa: E731
    for piece in pieces:
        while piece and not answered():
            room = min(client.conn.local_flow_control_window(stream), client.conn.max_outbound_frame_size, len(piece))
            if room == 0:
                client.flush()
                assert client.read_until(lambda: client.conn.local_flow_control_window(stream) > 0 or answered(), 10)
                continue
            client.conn.send_data(stream, piece[:room])
            piece = piece[room:]
            client.flush()
            time.sleep(pause)
    if not answered():
        client.conn.end_stream(stream)
        client.flush()
    assert client.read_until(answered, 60)
    return client.answers[stream].get(b":status"), client.bodies.get(stream, b"")


def test_an_upload_over_http2_in_odd_data_frames_stores_the_same_bytes(standin, key, certificate):
    with start_server(*tls_options(certificate), standin=standin, key=key) as server:
        login_over_tls = http.client.HTTPSConnection("127.0.0.1", server.port, timeout=30,
                                                     context=ssl._create_unverified_context())
        login_over_tls.request("POST", "/session/create", headers={"Content-Type": "application/json"},
                               body=json.dumps({"username": DEMO_USER, "password": DEMO_PASSWORD,
                                                "dbName": DEFAULT_DATABASE}))
        cookies = SimpleCookie()
        for field in login_over_tls.getresponse().headers.get_all("Set-Cookie"):
            cookies.load(field)
        login_over_tls.close()
        files = [("f", "big.bin", tricky_content(3 << 20)), ("g", "near.csv", tricky_content(700))]
        body = form_body(files)
        pieces = pieces_across_delimiters(body[:3000], [1]) + pieces_across_delimiters(body[3000:], [4093, 1, 65537])
        client = Client(server)
        answer = h2_upload(client, "/upload", [
            ("content-type", f"multipart/form-data; boundary={BOUNDARY}"), ("cookie", f"zum={cookies['zum'].value}"),
            ("referer", f"https://127.0.0.1:{server.port}/{DEFAULT_DATABASE}/sql-editor")], pieces)
        client.close()
        assert answer == (b"202", b"big.binnear.csv")
        folder = token_folder(server, standin)
        for _, name, content in files:
            assert read(os.path.join(folder, name)) == content, name


@pytest.mark.parametrize("sending, chunked, deadline", [
    ("trickles", False, None),  # a piece every 0.4 s: within the 1 s between reads, about 2.4 s in all
    ("stalls", False, 1),       # part of the body, then nothing: dropped 1 s after its last piece
    ("stalls", True, 1),
    ("outlasts", False, 4),     # a piece every 0.5 s past the request's own deadline: dropped 4 s after its head
])
def test_a_streamed_upload_keeps_the_body_and_request_deadlines(standin, key, sending, chunked, deadline):
    with start_server("--client-body-timeout=1s", "--timeout=4s", standin=standin, key=key) as server:
        cookie = login(server).cookie
        body = form_body([("f", "slow.csv", b"s" * 600)])
        framing = "Transfer-Encoding: chunked" if chunked else f"Content-Length: {len(body)}"
        head = (f"POST /upload HTTP/1.1\r\nHost: x\r\nCookie: {cookie}\r\nReferer: {referer(server)}\r\n"
                f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n{framing}\r\n\r\n").encode()
        size = 10 if sending == "outlasts" else 150
        pieces = [body[i:i + size] for i in range(0, len(body), size)]
        if sending == "stalls":
            pieces = pieces[:2]
        with socket.create_connection(("127.0.0.1", server.port), timeout=30) as s:
            started = last_piece = time.monotonic()
            s.sendall(head)
            try:
                for piece in pieces:
                    s.sendall(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
                    last_piece = time.monotonic()
                    time.sleep(0.4 if sending == "trickles" else 0.5)
                if chunked and sending != "stalls":
                    s.sendall(b"0\r\n\r\n")
                answer = receive_all(s)
            except ConnectionError:  # closed while the client still sends
                answer = b""
            ended = time.monotonic()
        stored = os.path.join(token_folder(server, standin), "slow.csv")
        if deadline is None:
            assert answer.startswith(b"HTTP/1.1 202 ") and read(stored) == b"s" * 600
        else:
            assert b" 202 " not in answer and not os.path.exists(stored)
            waited = ended - (last_piece if sending == "stalls" else started)
            assert deadline - 0.2 < waited < deadline + 3, waited
        assert request(server, "GET", "/health").status == 200


@pytest.mark.parametrize("content_type, body, text", [
    ("application/json", b"{}", "request Content-Type isn't multipart/form-data"),
    (f"multipart/form-data; boundary={BOUNDARY}", f"--{BOUNDARY}\r\nbroken".encode(), "multipart: NextPart: EOF"),
])
def test_a_body_that_is_no_form_answers_500_with_the_readers_text(server, content_type, body, text):
    cookie = login(server).cookie
    answer = request(server, "POST", "/upload", body=body, cookie=cookie, referer=referer(server),
                     headers={"Content-Type": content_type})
    assert (answer.status, answer.text) == (500, text)


# ---- data-catalog link -----------------------------------------------------------------------------------------

@pytest.fixture
def catalog(tmp_path):
    root = tmp_path / "catalog"
    (root / "sub").mkdir(parents=True)
    (root / "b.csv").write_bytes(b"catalog b")
    (root / "sub" / "file.csv").write_bytes(b"catalog sub file")
    return root


def link(server, cookie, filename, multipart=False):
    if multipart:
        return upload(server, cookie, fields=[("filename", filename)], path="/data-catalog-upload")
    body = "filename=" + filename.replace("%", "%25").replace("&", "%26")
    return request(server, "POST", "/data-catalog-upload", body=body, cookie=cookie, referer=referer(server),
                   headers={"Content-Type": "application/x-www-form-urlencoded"})


def test_a_catalog_file_is_linked_into_the_session_folder(standin, key, catalog):
    with start_server("--data-catalog", str(catalog), standin=standin, key=key) as server:
        cookie = login(server).cookie
        for multipart in (False, True):  # linking twice leaves one link
            answer = link(server, cookie, "a/../b.csv", multipart=multipart)
            assert (answer.status, answer.body) == (204, b"")
        folder = token_folder(server, standin)
        assert listing(folder) == ["b.csv"]
        assert os.readlink(os.path.join(folder, "b.csv")) == str(catalog / "b.csv")
        assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700 & ~os.umask(os.umask(0))

        # An upload of that name replaces the link and leaves the catalog file alone.
        assert upload(server, cookie, [("f", "b.csv", b"uploaded")]).status == 202
        assert (catalog / "b.csv").read_bytes() == b"catalog b"
        assert read(os.path.join(folder, "b.csv")) == b"uploaded"


def test_linking_a_folder_then_a_file_below_it_leaves_the_catalog_untouched(standin, key, catalog):
    with start_server("--data-catalog", str(catalog), standin=standin, key=key) as server:
        cookie = login(server).cookie
        assert link(server, cookie, "sub").status == 204
        answer = link(server, cookie, "sub/file.csv")
        assert answer.status == 500
        assert answer.json()["message"].startswith("Could not link data catalog file: ")
        assert sorted(os.listdir(catalog / "sub")) == ["file.csv"]
        assert (catalog / "sub" / "file.csv").read_bytes() == b"catalog sub file"

        # Inside a real folder of the session the same name links.
        folder = token_folder(server, standin)
        os.remove(os.path.join(folder, "sub"))
        os.mkdir(os.path.join(folder, "sub"))
        assert link(server, cookie, "sub/file.csv").status == 204
        assert os.readlink(os.path.join(folder, "sub", "file.csv")) == str(catalog / "sub" / "file.csv")


@pytest.mark.parametrize("filename, status, message", [
    ("", 400, "Filename cannot be empty"),
    ("../x", 400, "Invalid file path: ../x"),
    ("/etc/passwd", 400, "Invalid file path: /etc/passwd"),
    ("..data", 400, "Invalid file path: ..data"),
    ("a/../../b.csv", 400, "Invalid file path: ../b.csv"),
    ("missing.csv", 500, "Could not find file in data catalog: missing.csv"),
    ("sub/file.csv", 500, None),  # no folder "sub" in the session folder
])
def test_catalog_refusals_are_json_messages(standin, key, catalog, filename, status, message):
    with start_server("--data-catalog", str(catalog), standin=standin, key=key) as server:
        cookie = login(server).cookie
        answer = link(server, cookie, filename)
        assert answer.status == status and answer.headers["Content-Type"] == "application/json; charset=UTF-8"
        text = answer.json()["message"]
        assert text == message if message else text.startswith("Could not link data catalog file: ")


def test_catalog_links_are_refused_in_read_only_mode_and_absent_without_a_catalog(standin, key, catalog):
    with start_server("--data-catalog", str(catalog), "--read-only", standin=standin, key=key) as server:
        answer = link(server, login(server).cookie, "b.csv")
        assert (answer.status, answer.json()) == (401, {"message": READ_ONLY})
    with start_server(standin=standin, key=key) as server:
        answer = link(server, login(server).cookie, "b.csv")
        assert answer.status != 204
        assert not os.path.exists(os.path.join(server.workdir, "data", "import"))


# ---- the browser's own multipart -------------------------------------------------------------------------------

FORMDATA_UPLOAD = """
const [login, placeholder, done] = arguments;
(async () => {
  const created = await fetch("/session/create", {method: "POST", headers: {"Content-Type": "application/json"},
                                                   body: JSON.stringify(login)});
  const form = new FormData();
  form.append("file", new Blob(["from the browser\\n"], {type: "text/csv"}), "päth/to/chrome.csv");
  form.append("second", new Blob([new Uint8Array([0, 13, 10, 45, 45, 255])]), "binary.bin");
  form.append("sessionid", placeholder);
  const answer = await fetch("/upload", {method: "POST", body: form});
  done({login: created.status, status: answer.status, body: await answer.text()});
})().catch((error) => done({error: String(error)}));
"""


def test_chromium_formdata_uploads_are_stored(browser, standin, key):
    front_end = {f"{DEFAULT_DATABASE}/app.html": "<html><body>application</body></html>"}
    with start_server(standin=standin, key=key, frontend=front_end) as server:
        browser.get(f"{server.url}/{DEFAULT_DATABASE}/app.html")  # the Referer names the database
        result = browser.execute_async_script(
            FORMDATA_UPLOAD, {"username": DEMO_USER, "password": DEMO_PASSWORD, "dbName": DEFAULT_DATABASE}, SUBSTITUTE)
        assert (result.get("login"), result.get("status"), result.get("body")) == (201, 202, "chrome.csvbinary.bin")
        folder = token_folder(server, standin)
        assert read(os.path.join(folder, "chrome.csv")) == b"from the browser\n"
        assert read(os.path.join(folder, "binary.bin")) == bytes([0, 13, 10, 45, 45, 255])
