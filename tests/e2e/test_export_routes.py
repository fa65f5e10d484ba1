"""Query-result export (POST /export) and dashboards export (POST /dashboards/export) through the built server
and the stand-in, whose COPY statements write the export file into the server's data directory."""
import base64
import gzip
import hashlib
import http.client
import io
import json
import os
import re
import socket
import ssl
import time
import urllib.parse
import zipfile

import pytest

from harness import last_words
from server_client import DEMO_PASSWORD, DEMO_USER, login, request, start_server, tls_options
from startup_support import all_log_lines, logfmt_message
from test_reverse_proxy_routes import read_head

FORM_TYPE = "application/x-www-form-urlencoded"
TEXT_TYPE = "text/plain; charset=UTF-8"
DEMO_CSV = b"city,population,area_km2,coastal\nLisbon,545796,100.05,true\nVienna,1982097,414.87,false\n" \
           b"Bergen,285911,464.71,true\nZurich,,87.88,false\n"


@pytest.fixture
def server(standin, key):
    with start_server(standin=standin, key=key) as running:
        standin.set_export_folder(data_dir(running))
        yield running


def data_dir(server):
    return os.path.join(server.workdir, "data")


def referer(server):
    return f"http://127.0.0.1:{server.port}/velmar/sql-editor"


def post_form(server, path, fields, cookie):
    return request(server, "POST", path, body=urllib.parse.urlencode(fields), cookie=cookie, referer=referer(server),
                   headers={"Content-Type": FORM_TYPE})


def session_id(standin):
    [session] = standin.sessions()
    return session


def export_folder(server, standin):
    return os.path.join(data_dir(server), "export", session_id(standin))


def export_form(**changes):
    form = {"sql": "SELECT * FROM demo", "filename": "result.csv", "layername": "", "filetype": "csv",
            "compression": ""}
    form.update(changes)
    return form


def log_messages(server):
    return [logfmt_message(line) for line in all_log_lines(server.workdir)]


# ---- query-result export ------------------------------------------------------------------------------------

def unpack(name, body):
    if name.endswith(".gz"):
        return gzip.decompress(body)
    if name.endswith(".zip"):
        with zipfile.ZipFile(io.BytesIO(body)) as archive:
            return archive.read(archive.namelist()[0])
    return body


@pytest.mark.parametrize("changes, sent_name, options", [
    ({}, "result.csv", "file_type='csv',header='true'"),
    ({"compression": "none"}, "result.csv", "file_type='csv',header='true',file_compression='none'"),
    ({"compression": "gzip"}, "result.csv.gz", "file_type='csv',header='true',file_compression='gzip'"),
    ({"compression": "zip"}, "result.csv.zip", "file_type='csv',header='true',file_compression='zip'"),
    ({"filetype": "geojson", "filename": "roads"}, "roads", "file_type='geojson'"),
    ({"filetype": "geojsonl", "filename": "roads", "layername": "main roads"}, "roads",
     "file_type='geojsonl',layer_name='main roads'"),
], ids=["plain", "none", "gzip", "zip", "geojson without layer", "geojsonl with layer"])
def test_export_sends_the_file_the_copy_statement_wrote_and_removes_it(server, standin, changes, sent_name,
                                                                       options):
    cookie = login(server).cookie
    standin.clear_calls()
    form = export_form(**changes)
    answer = post_form(server, "/export", form, cookie)

    assert answer.status == 200, answer.body
    assert answer.headers["Content-Disposition"] == f'attachment; filename="{sent_name}"'
    expected = DEMO_CSV if form["filetype"] == "csv" else DEMO_CSV.split(b"\n", 1)[1]
    assert unpack(sent_name, answer.body) == expected
    assert int(answer.headers["Content-Length"]) == len(answer.body)
    [validate] = standin.calls("sql_validate")
    assert validate["args"]["query"] == form["sql"]
    [copy] = standin.calls("sql_execute")
    assert copy["args"]["query"] == f"COPY (SELECT * FROM demo) TO '{form['filename']}' WITH ({options})"
    assert {k: copy["args"][k] for k in ("column_format", "nonce", "first_n", "at_most_n")} == {
        "column_format": True, "nonce": "export-" + form["filename"], "first_n": -1, "at_most_n": -1}
    assert os.listdir(export_folder(server, standin)) == []


def test_content_type_follows_the_name_and_names_are_escaped_in_the_header(server, standin):
    cookie = login(server).cookie
    answers = {name: post_form(server, "/export", export_form(filename=name), cookie)
               for name in ("Résumé 2024.csv", "tab\there.csv", "report.gz")}
    assert all(a.status == 200 for a in answers.values())
    # http.client reads header bytes as Latin-1.
    assert answers["Résumé 2024.csv"].headers["Content-Disposition"].encode("latin-1") == \
        'attachment; filename="Résumé 2024.csv"'.encode()
    assert answers["tab\there.csv"].headers["Content-Disposition"] == 'attachment; filename="tab\\there.csv"'
    assert answers["Résumé 2024.csv"].headers["Content-Type"] == "text/csv; charset=utf-8"
    assert answers["report.gz"].headers["Content-Type"] == "application/gzip"


@pytest.mark.parametrize("changes, refusal", [
    ({"filetype": "CSV"}, "unknown file type: must be csv, geojson, or geojsonl"),
    ({"filename": "a/b.csv"}, "invalid file name"),
    ({"filename": "a:b.csv"}, "invalid file name"),
    ({"filename": "it's.csv"}, "invalid file name"),
    ({"filename": ""}, "invalid file name"),
    ({"filename": ".."}, "invalid file name"),
    ({"layername": "x' , file_type='csv"}, "invalid layer name - must not contain any single quotes"),
    ({"compression": "bz2"}, "invalid compression - must be none, gzip, or zip"),
    ({"compression": "GZIP"}, "invalid compression - must be none, gzip, or zip"),
])
def test_refused_options_answer_400_before_any_copy(server, standin, changes, refusal):
    cookie = login(server).cookie
    standin.clear_calls()
    answer = post_form(server, "/export", export_form(**changes), cookie)
    assert (answer.status, answer.text, answer.headers["Content-Type"]) == (400, "Could not export: " + refusal,
                                                                           TEXT_TYPE)
    assert standin.calls("sql_execute") == []
    assert "Bad export options: " + refusal in log_messages(server)


def test_database_refusals_are_shown_in_full(server, standin):
    cookie = login(server).cookie
    # The query is checked first: its refusal wins over a bad file name.
    standin.script("sql_validate", times=1, error="Non-existent table 'nope'")
    answer = post_form(server, "/export", export_form(sql="SELECT * FROM nope", filename="a/b"), cookie)
    assert (answer.status, answer.text) == (
        400, "Could not export: could not validate sql: TDBException({ErrorMsg:Non-existent table 'nope'})")

    standin.script("sql_execute", times=1, error="disk full")
    answer = post_form(server, "/export", export_form(), cookie)
    assert (answer.status, answer.text) == (400, "Could not export: TDBException({ErrorMsg:disk full})")
    assert "Could not export: TDBException({ErrorMsg:disk full})" in log_messages(server)


def test_a_copy_that_leaves_no_file_is_answered_500_and_logged_without_the_session(server, standin):
    cookie = login(server).cookie
    standin.set_export_folder(None)  # the database server does not share the data directory
    answer = post_form(server, "/export", export_form(), cookie)
    assert (answer.status, answer.body) == (500, b"")
    messages = log_messages(server)
    assert any(m.startswith("Could not send export with path data/export/REDACTED/result.csv: open ")
               for m in messages), messages
    assert not any(session_id(standin) in line for line in all_log_lines(server.workdir))


@pytest.mark.parametrize("body, content_type", [
    ("sql=1", "text/plain"),
    ("[1, 2]", "application/json"),
    ('{"sql": 5}', "application/json"),
], ids=["unsupported type", "JSON that is no object", "member that is not text"])
def test_a_form_that_does_not_bind_is_answered_400_without_body(server, standin, body, content_type):
    cookie = login(server).cookie
    standin.clear_calls()
    answer = request(server, "POST", "/export", body=body, cookie=cookie, referer=referer(server),
                     headers={"Content-Type": content_type})
    assert (answer.status, answer.body) == (400, b"")
    assert standin.calls() == []
    assert any(m.startswith("Export request failure: ") for m in log_messages(server))


def test_json_bodies_bind_too(server, standin):
    cookie = login(server).cookie
    answer = request(server, "POST", "/export", body=export_form(compression="gzip"), cookie=cookie,
                     referer=referer(server))
    assert answer.status == 200 and gzip.decompress(answer.body) == DEMO_CSV


def test_both_routes_sit_behind_the_guard(server, standin):
    for path in ("/export", "/dashboards/export"):
        answer = post_form(server, path, export_form(), None)
        assert answer.status == 401
    assert standin.calls() == []


def open_client(server, tls):
    client = socket.create_connection(("127.0.0.1", server.port), timeout=30)
    # A small receive window: the server is still sending when the client reads or leaves.
    client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
    if not tls:
        return client
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["http/1.1"])
    return context.wrap_socket(client)


def export_request(server, cookie):
    body = urllib.parse.urlencode(export_form(filename="big.csv"))
    return (f"POST /export HTTP/1.1\r\nHost: x\r\nCookie: {cookie}\r\nReferer: {referer(server)}\r\n"
            f"Content-Type: {FORM_TYPE}\r\nContent-Length: {len(body)}\r\n\r\n{body}").encode()


def open_descriptors(server):
    return len(os.listdir(f"/proc/{server.proc.pid}/fd"))


def test_the_file_is_gone_while_the_client_still_reads_the_body(server, standin, tmp_path):
    cookie = login(server).cookie
    source = os.path.join(data_dir(server), "big-export")
    content = os.urandom(1 << 20) * 24
    with open(source, "wb") as f:
        f.write(content)
    standin.set_export_folder(data_dir(server), source=source)

    with open_client(server, tls=False) as client:  # the server cannot have sent much before the file is looked at
        client.sendall(export_request(server, cookie))
        head, received = read_head(client)
        assert head.startswith("HTTP/1.1 200 ") and f"Content-Length: {len(content)}" in head
        assert os.listdir(export_folder(server, standin)) == []  # removed, still sending
        assert len(received) < len(content)
        while len(received) < len(content):
            piece = client.recv(1 << 20)
            assert piece
            received += piece
    assert hashlib.sha256(received).digest() == hashlib.sha256(content).digest()
    assert os.path.exists(source)


@pytest.mark.parametrize("tls", [False, True], ids=["plain", "tls"])
def test_an_export_the_client_leaves_after_a_few_bytes_leaves_no_file_and_no_descriptor(standin, key, certificate,
                                                                                           tls):
    tls_args = tls_options(certificate) if tls else []
    # On one core the server runs one event loop, so its database connections are one pool, which the first
    # export fills: the count of descriptors is then the same after every export that ends.
    cores = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {min(cores)})
    try:
        server = start_server(*tls_args, standin=standin, key=key)
    finally:
        os.sched_setaffinity(0, cores)
    with server:
        source = os.path.join(data_dir(server), "big-export")
        with open(source, "wb") as f:
            f.write(os.urandom(1 << 20) * 48)
        standin.set_export_folder(data_dir(server), source=source)
        with open_client(server, tls) as client:
            login_body = json.dumps({"username": DEMO_USER, "password": DEMO_PASSWORD, "dbName": "velmar"})
            client.sendall(f"POST /session/create HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                           f"Content-Length: {len(login_body)}\r\n\r\n{login_body}".encode())
            head, _ = read_head(client)
            cookie = re.search(r"Set-Cookie: (zum=[^;]*)", head).group(1)

        # One whole export first: whatever the route opens for good (pooled database connections) is open.
        with open_client(server, tls) as client:
            client.sendall(export_request(server, cookie))
            head, received = read_head(client)
            while len(received) < 48 << 20:
                piece = client.recv(1 << 20)
                assert piece
                received += piece
        # Steady for half a second: a slow (sanitized) server may close the first connection's socket late.
        before, steady_since = open_descriptors(server), time.monotonic()
        deadline = steady_since + 10
        while time.monotonic() - steady_since < 0.5 and time.monotonic() < deadline:
            time.sleep(0.05)
            now = open_descriptors(server)
            if now != before:
                before, steady_since = now, time.monotonic()

        with open_client(server, tls) as client:
            client.sendall(export_request(server, cookie))
            head, received = read_head(client)
            assert head.startswith("HTTP/1.1 200 ")
            assert os.listdir(export_folder(server, standin)) == []  # removed while it is being sent
            assert len(received) < 48 << 20
        # The client has left with most of the body unsent: the connection and the open export go.
        deadline = time.monotonic() + 10
        while open_descriptors(server) > before and time.monotonic() < deadline:
            time.sleep(0.05)
        assert server.proc.poll() is None, f"the server exited with {server.proc.returncode}{last_words(server.proc)}"
        assert open_descriptors(server) == before
        assert os.listdir(export_folder(server, standin)) == []
        assert os.path.exists(source)


# ---- dashboards export --------------------------------------------------------------------------------------

ENTRY_TIME = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)"
END_RECORD = b"PK\x05\x06" + bytes(18)


def add_dashboard(standin, dashboard_id, name, state=b'{"tiles": []}', metadata='{"table": "demo"}'):
    standin.add_dashboard({"dashboard_id": dashboard_id, "dashboard_name": name,
                           "dashboard_state": state if isinstance(state, str) else base64.b64encode(state).decode(),
                           "dashboard_metadata": metadata, "image_hash": "", "update_time": "",
                           "dashboard_owner": DEMO_USER, "is_dash_shared": False})


def post_ids(server, ids, cookie):
    return post_form(server, "/dashboards/export", [("ids", i) for i in ids], cookie)


def test_dashboards_are_packed_one_entry_each_in_request_order(server, standin):
    add_dashboard(standin, 1, "sales/2023", state=b"\x00binary\xffstate")
    add_dashboard(standin, 2, "ops\\daily\tview", state=b"", metadata="")
    cookie = login(server).cookie
    standin.clear_calls()
    answer = post_ids(server, ["2", "1", "+1"], cookie)

    assert answer.status == 200 and answer.headers["Content-Type"] == "application/zip"
    with zipfile.ZipFile(io.BytesIO(answer.body)) as archive:
        entries = archive.infolist()
        contents = [archive.read(e) for e in entries]
    assert [re.sub(ENTRY_TIME, "TIME", e.filename) for e in entries] == [
        "ops_daily_view_7.2.1-standin_TIME.json", "sales_2023_7.2.1-standin_TIME.json",
        "sales_2023_7.2.1-standin_TIME.json"]
    assert contents == [b"ops\\daily\tview\n\n", b'sales/2023\n{"table": "demo"}\n\x00binary\xffstate',
                        b'sales/2023\n{"table": "demo"}\n\x00binary\xffstate']
    for entry in entries:
        # Stored (libarchive writes compression level 0 as the stored method), read-only, sizes after the data.
        assert (entry.compress_type, entry.external_attr >> 16, entry.date_time) == (
            zipfile.ZIP_STORED, 0o100444, (2049, 1, 1, 0, 0, 0))
        assert entry.flag_bits & 0x08
    assert [c["args"]["dashboard_id"] for c in standin.calls("get_dashboard")] == [2, 1, 1]
    assert len(standin.calls("get_version")) == 3


def test_json_ids_and_no_ids(server, standin):
    add_dashboard(standin, 5, "five")
    cookie = login(server).cookie
    answer = request(server, "POST", "/dashboards/export", body={"ids": [5]}, cookie=cookie, referer=referer(server))
    assert zipfile.ZipFile(io.BytesIO(answer.body)).namelist()[0].startswith("five_")
    answer = post_ids(server, [], cookie)
    assert (answer.status, answer.body) == (200, END_RECORD)


@pytest.mark.parametrize("ids", [["abc"], ["1", "2147483648"], ["1.5"], [""], ["0x10"]])
def test_ids_that_are_no_32_bit_integers_are_answered_400(server, standin, ids):
    cookie = login(server).cookie
    standin.clear_calls()
    answer = post_ids(server, ids, cookie)
    assert (answer.status, answer.body) == (400, b"")
    assert standin.calls() == []
    assert any(m.startswith("Selected dashboards request failure") for m in log_messages(server))


def test_an_unavailable_version_leaves_its_place_empty(server, standin):
    add_dashboard(standin, 1, "plain")
    cookie = login(server).cookie
    standin.script("get_version", times=1, error="no version")
    answer = post_ids(server, ["1"], cookie)
    [name] = zipfile.ZipFile(io.BytesIO(answer.body)).namelist()
    assert re.fullmatch(r"plain__" + ENTRY_TIME + r"\.json", name), name
    assert "VelmarDB Version Check Failure" in log_messages(server)


def read_broken(server, ids, cookie):
    """Posts the ids and reads the answer, which must break off: returns the status and the bytes that came."""
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
    try:
        connection.request("POST", "/dashboards/export", body=urllib.parse.urlencode([("ids", i) for i in ids]),
                           headers={"Cookie": cookie, "Referer": referer(server), "Content-Type": FORM_TYPE})
        response = connection.getresponse()
        with pytest.raises(http.client.IncompleteRead) as broken:
            response.read()
        return response.status, broken.value.partial
    finally:
        connection.close()


@pytest.mark.parametrize("trouble, ids, log_text", [
    ("missing", ["1", "2", "3"], "TDBException({ErrorMsg:Dashboard with dashboard id 2 doesn't exist})"),
    ("bad state", ["1", "2", "3"], "Dashboard state deserialization failure: illegal base64 data"),
    ("empty reply", ["2", "1"], "Dashboard request failure for given dashboard ID: 2: the reply carries no dashboard"),
])
def test_a_dashboard_that_cannot_be_exported_breaks_the_transfer_off(server, standin, trouble, ids,
                                                                     log_text):
    add_dashboard(standin, 1, "first")
    add_dashboard(standin, 3, "third")
    if trouble == "bad state":
        add_dashboard(standin, 2, "second", state="not base64!")
    if trouble == "empty reply":
        standin.script("get_dashboard", times=1, empty=True)
    cookie = login(server).cookie
    standin.clear_calls()
    status, partial = read_broken(server, ids, cookie)
    # The status had gone out; the body ends without end record or failure text, so no archive looks whole.
    assert status == 200
    assert (b"first_" in partial) == (ids[0] == "1")
    assert END_RECORD[:4] not in partial and b"failure" not in partial
    assert [c["args"]["dashboard_id"] for c in standin.calls("get_dashboard")] == [int(i) for i in ids[:ids.index("2") + 1]]
    assert log_text in log_messages(server)
