"""The notebook routes through the built server, with the stand-in database and a stand-in notebook server:
the hub login's session header and hand-over cookies, the new notebook's calls, the proxies (every method,
event streams, WebSockets, unreachable notebook server) and the notebook desktop probe."""
import ast
import gzip
import http.client
import json
import os
import re
import socket
import time
import urllib.parse
import zlib
from email.utils import parsedate_to_datetime

import pytest

from harness import closing_fixture, held_port
from notebook_standin import PREFIX, NotebookStandIn
from server_client import login, request, start_server
from startup_support import logfmt_level, logfmt_message

TOKEN = "0123456789abcdef" * 4
WORKSPACE = f"{PREFIX}/user/alice/lab/api/workspaces/lab"
SIX_METHODS = ["GET", "PUT", "POST", "DELETE", "OPTIONS", "PATCH"]
FRONT_END = {"index.html": "<html><body>front</body></html>"}


notebook = closing_fixture(NotebookStandIn)


@pytest.fixture(scope="module")
def server(module_standin, notebook, key):
    with start_server("--jupyter-url", notebook.url, "--jupyter-desktop-url", f"{notebook.url}/desktop/status?x=1",
                      "--jupyter-desktop-token", TOKEN, standin=module_standin, key=key, frontend=FRONT_END) as s:
        yield s


@pytest.fixture(autouse=True)
def fresh_notebook(notebook):
    notebook.reset()


@pytest.fixture(scope="module")
def logged_in(server):
    """One login for the whole module."""
    return login(server)


@pytest.fixture(scope="module")
def auth_cookie(logged_in):
    return logged_in.cookie


@pytest.fixture(scope="module")
def session_id(logged_in, key):
    """The database session that the login's token holds."""
    return logged_in.session_id(key)


def calls_of(notebook, method=None):
    return [c for c in notebook.calls if method is None or c["method"] == method]


# ---- hub login ----------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("query,cookies", [
    ("", {}),
    ("?newnotebook=1", {"newnotebook": "true"}),
    ("?newnotebook=1&sql=", {"newnotebook": "true"}),
    ("?sql=SELECT+1", {}),
    ("?newnotebook=yes&sql=" + urllib.parse.quote("SELECT a, \"b\" FROM t WHERE c = 'x~y' -- ü"),
     {"newnotebook": "true", "newnotebooksql": "SELECT+a%2C+%22b%22+FROM+t+WHERE+c+%3D+%27x~y%27+--+%C3%BC"}),
])
def test_hub_login_hands_the_session_to_the_hub_and_sets_the_hand_over_cookies(server, notebook, auth_cookie,
                                                                              session_id, query, cookies):
    answer = request(server, "GET", f"{PREFIX}/hub/login{query}", cookie=auth_cookie,
                     headers={"X-Tallux-SessionID": "forged"})
    assert answer.status == 200
    assert answer.body == f"GET {PREFIX}/hub/login{query}".encode()  # the hub's own answer
    [call] = notebook.calls
    assert call["headers"].get_all("X-Tallux-SessionID") == [session_id]
    assert {name: c["value"] for name, c in answer.cookies.items()} == cookies
    for cookie in answer.cookies.values():
        attributes = cookie["attributes"]
        assert attributes[0] == "Path=/" and attributes[2] == "HttpOnly" and len(attributes) == 3, attributes
        expires = parsedate_to_datetime(attributes[1].removeprefix("Expires=")).timestamp()
        assert abs(expires - (time.time() + 300)) < 30


def test_hub_login_needs_a_valid_login(server, notebook):
    answer = request(server, "GET", f"{PREFIX}/hub/login?newnotebook=1")
    assert answer.status == 401
    assert answer.text.startswith("Error reading AuthToken from cookie: ")
    assert "newnotebook" not in answer.cookies
    assert notebook.calls == []


@pytest.mark.parametrize("path", [f"{PREFIX}/hub/api/user", f"{PREFIX}/user/alice/tree", WORKSPACE, f"{PREFIX}/x"])
def test_an_incoming_session_header_never_reaches_the_notebook_server(server, notebook, auth_cookie, path):
    answer = request(server, "GET", path, cookie=auth_cookie, headers={"X-Tallux-SessionID": "forged"})
    assert answer.status == 200
    [call] = notebook.calls
    assert call["headers"].get("X-Tallux-SessionID") is None


# ---- new notebook -------------------------------------------------------------------------------------------------

def open_workspace(server, auth_cookie, sql_cookie=None, extra_headers=None):
    cookie = f"{auth_cookie}; newnotebook=true" + (f"; newnotebooksql={sql_cookie}" if sql_cookie is not None else "")
    headers = {"Host": "lab.example:8080", "Accept-Encoding": "gzip", "If-None-Match": '"cached"',
               **(extra_headers or {})}
    answer = request(server, "GET", WORKSPACE + "?stamp=1", cookie=cookie, headers=headers)
    if answer.headers.get("Content-Encoding") == "gzip":
        answer.body = gzip.decompress(answer.body)
    return answer


def notebook_cell(notebook):
    [name] = [n for n in notebook.files if n.endswith(".ipynb")]
    return name, "".join(notebook.files[name]["content"]["cells"][0]["source"])


def assert_hand_over_cookies_deleted(answer, names):
    for name in names:
        cookie = answer.cookies[name]
        assert cookie["value"] == ""
        assert cookie["attributes"] == ["Path=/", "Expires=Thu, 01 Jan 1970 00:00:00 GMT", "Max-Age=0", "HttpOnly"]


def test_a_new_notebook_is_created_and_opened_in_the_workspace(server, notebook, auth_cookie, session_id):
    answer = open_workspace(server, auth_cookie, urllib.parse.quote_plus("SELECT * FROM demo"))
    assert answer.status == 200, answer.text
    assert_hand_over_cookies_deleted(answer, ["newnotebook", "newnotebooksql"])

    steps = [(c["method"], c["target"]) for c in notebook.calls]
    name, cell = notebook_cell(notebook)
    assert steps == [
        ("PUT", f"{PREFIX}/user/alice/api/contents/.jupyterscratch/.talluxsession?stamp=1"),
        ("PUT", f"{PREFIX}/user/alice/api/contents/{name}?stamp=1"),
        ("GET", WORKSPACE + "?stamp=1"),
        ("PUT", WORKSPACE + "?stamp=1"),
        ("GET", WORKSPACE + "?stamp=1"),  # the browser's own request, after the creation
    ]
    for call in notebook.calls[:4]:
        assert call["headers"]["Host"] == "lab.example:8080"
        assert call["headers"]["Cookie"].startswith(auth_cookie)
        assert call["headers"].get("Accept-Encoding") is None and call["headers"].get("If-None-Match") is None
        assert call["headers"].get("X-Tallux-SessionID") is None
    assert notebook.calls[3]["headers"]["Content-Type"] == "application/json;charset=utf-8"
    assert json.loads(notebook.calls[3]["body"]) == notebook.workspace

    session_file = notebook.files[".jupyterscratch/.talluxsession"]
    assert (session_file["type"], session_file["format"]) == ("file", "text")
    assert json.loads(session_file["content"]) == {"session": session_id}
    assert re.fullmatch(r"VelmarDB_\d{4}-\d\d-\d\d_\d\d:\d\d:\d\d\.ipynb", name)
    model = notebook.files[name]
    assert (model["name"], model["type"], model["format"]) == (name, "notebook", "json")
    assert model["content"]["metadata"]["kernelspec"] == {"display_name": "Python 3", "language": "python",
                                                          "name": "python3"}
    assert cell.splitlines()[-3:] == ["con = tallux_connect()", 'o = con.sql("""SELECT * FROM demo""")', "o"]

    main = notebook.workspace["data"]["layout-restorer:data"]["main"]
    assert main["dock"]["widgets"] == ["notebook:old.ipynb", f"notebook:{name}"]
    assert main["current"] == f"notebook:{name}"
    assert notebook.workspace["data"][f"notebook:{name}"] == {"data": {"path": name}, "factory": "Notebook"}
    assert json.loads(answer.body) == notebook.workspace  # the lab gets the updated workspace


def test_the_hub_login_cookies_carry_the_query_to_the_new_notebook(server, notebook, auth_cookie):
    sql = 'SELECT "x" || \'\\n\' FROM t WHERE a < 2 & b -- ü'
    answer = request(server, "GET", f"{PREFIX}/hub/login?newnotebook=1&sql=" + urllib.parse.quote(sql),
                     cookie=auth_cookie)
    answer = open_workspace(server, auth_cookie, answer.cookies["newnotebooksql"]["value"])
    assert answer.status == 200, answer.text
    assert query_of(notebook_cell(notebook)[1]) == sql


def query_of(cell):
    """The SQL text that the cell's con.sql call receives, evaluated as Python would."""
    [call] = [node for node in ast.walk(ast.parse(cell)) if isinstance(node, ast.Call)
              and isinstance(node.func, ast.Attribute) and node.func.attr == "sql"]
    return ast.literal_eval(call.args[0])


@pytest.mark.parametrize("sql", [
    'SELECT "quoted" FROM t',
    "SELECT 'a\\b' AS backslash, '\\\\' AS two, '\\\"' AS escaped_quote",
    'SELECT """three""" FROM t',
    'SELECT 1 -- ends in a quote"',
    "SELECT 1 -- ends in a backslash\\",
    "SELECT\n  a,\r\n  b\tFROM t",
    "SELECT '<tag>' && '&amp;' FROM t",
    "SELECT 'ü ∑ \u2028'",
])
def test_the_cell_reads_the_query_exactly_as_typed(server, notebook, auth_cookie, sql):
    answer = open_workspace(server, auth_cookie, urllib.parse.quote_plus(sql))
    assert answer.status == 200, answer.text
    assert query_of(notebook_cell(notebook)[1]) == sql


def test_without_a_query_the_cell_lists_the_tables(server, notebook, auth_cookie):
    answer = open_workspace(server, auth_cookie)
    assert answer.status == 200, answer.text
    assert_hand_over_cookies_deleted(answer, ["newnotebook"])
    assert "newnotebooksql" not in answer.cookies
    assert notebook_cell(notebook)[1].endswith("con = tallux_connect()\ncon.list_tables()")


def test_a_workspace_without_a_layout_gets_one(server, notebook, auth_cookie):
    notebook.workspace = {"metadata": {"id": "bare"}}
    assert open_workspace(server, auth_cookie).status == 200
    name, _ = notebook_cell(notebook)
    assert notebook.workspace["data"]["layout-restorer:data"]["main"] == {"dock": {"widgets": [f"notebook:{name}"]},
                                                                          "current": f"notebook:{name}"}


FAILURES = [
    ("session", 403, {"message": "Permission denied: .jupyterscratch"},
     "Error creating session file: Permission denied: .jupyterscratch", 1),
    ("session", 500, b"<html>broken</html>", "Error creating session file: 500 Internal Server Error", 1),
    ("notebook", 409, {"message": "File exists"}, "Error creating notebook: File exists", 2),
    ("notebook", 400, {"message": 42}, "Error creating notebook: 400 Bad Request", 2),
    ("workspace-get", 404, {"message": "ignored"},
     "Error creating notebook: Getting workspace definition failed with status 404 Not Found", 3),
    ("workspace-put", 422, {"message": "Invalid workspace"}, "Error creating notebook: Invalid workspace", 4),
]


@pytest.mark.parametrize("kind,status,body,message,calls", FAILURES)
def test_a_failed_step_ends_the_creation_with_its_cause(server, notebook, auth_cookie, kind, status, body, message,
                                                         calls):
    notebook.fail(kind, status, body)
    answer = open_workspace(server, auth_cookie, "SELECT+1")
    assert (answer.status, answer.json()) == (500, {"message": message})
    assert_hand_over_cookies_deleted(answer, ["newnotebook", "newnotebooksql"])
    assert len(notebook.calls) == calls  # nothing after the failed step, and the workspace is not proxied


def test_a_workspace_that_is_not_json_ends_the_creation(server, notebook, auth_cookie):
    notebook.workspace_text = b"<html>login</html>"
    answer = open_workspace(server, auth_cookie)
    assert answer.status == 500
    assert answer.json()["message"].startswith("Error creating notebook: [json.exception.parse_error")
    assert [c["method"] for c in notebook.calls] == ["PUT", "PUT", "GET"]


def test_a_query_cookie_that_does_not_unescape_is_refused(server, notebook, auth_cookie):
    answer = open_workspace(server, auth_cookie, "SELECT%zz")
    assert (answer.status, answer.json()) == (500, {"message": "Failed to escape SQL"})
    assert_hand_over_cookies_deleted(answer, ["newnotebook"])
    assert notebook.calls == []


def test_the_creation_needs_a_valid_login(server, notebook):
    answer = request(server, "GET", WORKSPACE, cookie="newnotebook=true")
    assert answer.status == 401
    assert notebook.calls == []


@pytest.mark.parametrize("method,cookie", [("GET", None), ("GET", "newnotebook=yes"), ("GET", "newnotebook=TRUE"),
                                           *[(m, "newnotebook=true") for m in SIX_METHODS if m != "GET"]])
def test_other_workspace_requests_are_proxied_untouched_without_the_guard(server, notebook, method, cookie):
    headers = {"Origin": server.url}  # same origin: the CORS step leaves OPTIONS to the route
    answer = request(server, method, WORKSPACE, body=b"{}" if method in ("PUT", "POST", "PATCH") else None,
                     cookie=cookie, headers=headers)
    assert answer.status in (200, 204), answer.text
    assert [c["method"] for c in notebook.calls] == [method]
    assert answer.cookies == {}


# ---- proxies ------------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("method", SIX_METHODS)
@pytest.mark.parametrize("path", [f"{PREFIX}/hub/api/users?x=1", f"{PREFIX}/user/alice/tree", PREFIX,
                                  f"{PREFIX}X/other", f"{PREFIX}/static/app.js"])
def test_every_notebook_path_reaches_the_notebook_server(server, notebook, method, path):
    answer = request(server, method, path, body=b"sent" if method != "GET" else None, headers={"Origin": server.url})
    assert (answer.status, answer.body) == (200, f"{method} {path}".encode())
    [call] = notebook.calls
    assert call["headers"]["X-Real-IP"] == "127.0.0.1" and call["headers"]["X-Forwarded-Proto"] == "http"
    assert call["body"] == (b"sent" if method != "GET" else b"")


def test_an_event_stream_under_the_hub_arrives_event_by_event_also_compressed(server, notebook):
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=20)
    try:
        connection.request("GET", f"{PREFIX}/hub/events", headers={"Accept": "text/event-stream",
                                                                   "Accept-Encoding": "gzip"})
        response = connection.getresponse()
        assert response.status == 200
        assert response.getheader("Content-Type") == "text/event-stream"
        assert response.getheader("Content-Encoding") == "gzip"
        decoder = zlib.decompressobj(16 + zlib.MAX_WBITS)
        received = b""
        while b"first\n\n" not in received:
            received += decoder.decompress(response.read1(65536))
        assert received == b"data: first\n\n"
        assert not notebook.events_ended.is_set()  # the stream is still open
        notebook.release_events.set()
        received += decoder.decompress(response.read())
        assert received == b"data: first\n\ndata: second\n\n"
    finally:
        connection.close()


@pytest.mark.parametrize("path", [f"{PREFIX}/user/alice/events", f"{PREFIX}/events", WORKSPACE])
def test_an_event_stream_elsewhere_reaches_no_proxy(server, notebook, path):
    answer = request(server, "GET", path, headers={"Accept": "text/event-stream"})
    assert (answer.status, answer.text) == (501, "No op handler should never be reached!")
    assert notebook.calls == []


def test_an_unreachable_notebook_server(module_standin, key):
    with held_port() as held:
        down = f"http://127.0.0.1:{held.getsockname()[1]}"
        with start_server("--jupyter-url", down, "--jupyter-desktop-url", down + "/desktop", standin=module_standin,
                          key=key, frontend=FRONT_END) as s:
            answer = request(s, "GET", f"{PREFIX}/user/alice/tree")
            assert (answer.status, answer.json()) == (503, {"message": "Service Unavailable"})
            answer = request(s, "GET", f"{PREFIX}/hub/events", headers={"Accept": "text/event-stream"})
            assert (answer.status, answer.body) == (502, b"")
            assert request(s, "GET", "/jupyter-desktop").status == 503
            answer = request(s, "GET", WORKSPACE, cookie=login(s).cookie + "; newnotebook=true")
            assert answer.status == 500
            assert answer.json()["message"].startswith(
                f'Error creating session file: Put "{down}{PREFIX}/user/alice/api/contents/.jupyterscratch/')


@pytest.fixture(scope="module")
def down_server(module_standin, key):
    """A server whose notebook server cannot be reached, with a login."""
    with held_port() as held:
        down = f"http://127.0.0.1:{held.getsockname()[1]}"
        with start_server("--jupyter-url", down, standin=module_standin, key=key, frontend=FRONT_END) as s:
            s.auth_cookie = login(s).cookie
            s.down = down
            yield s


def logs_of(server, level):
    folder = os.path.join(server.workdir, "data", "log")
    with open(os.path.join(folder, f"velmar_web_server.{level}"), encoding="utf-8") as f:
        return f.read()


SECRET = "tok-7f3a9c"


@pytest.mark.parametrize("path,headers,cookie,status,logged", [
    (f"{PREFIX}/tree?token={SECRET}&x=1", {}, "", 503,
     f'unreachable, could not forward: Get "{{down}}{PREFIX}/tree?token=REDACTED&x=1": '),
    (f"{PREFIX}/hub/events?x=1&sessionId={SECRET}", {"Accept": "text/event-stream"}, "", 502,
     f'unreachable, could not forward: Get "{{down}}{PREFIX}/hub/events?x=1&sessionId=REDACTED": '),
    (f"{WORKSPACE}?token={SECRET}", {}, "; newnotebook=true", 500,
     f'Error creating session file: Put "{{down}}{PREFIX}/user/alice/api/contents/.jupyterscratch/.talluxsession'
     f'?token=REDACTED": '),
])
def test_a_failure_to_reach_the_notebook_server_is_logged_without_the_secrets_of_its_address(
        down_server, path, headers, cookie, status, logged):
    answer = request(down_server, "GET", path, cookie=down_server.auth_cookie + cookie, headers=headers)
    assert answer.status == status
    expected = logged.format(down=down_server.down)
    lines = [line for line in logs_of(down_server, "ALL").splitlines() if expected in logfmt_message(line)]
    assert len(lines) == 1, logs_of(down_server, "ALL")
    assert logfmt_level(lines[0]) == "error"
    assert SECRET not in logs_of(down_server, "ALL") + logs_of(down_server, "ACCESS")


# Opens a kernel's channels through the server and has a text and a 70,000-byte binary message echoed.
WEBSOCKET_SCRIPT = """
const done = arguments[arguments.length - 1];
const big = new Uint8Array(70000);
for (let i = 0; i < big.length; i++) big[i] = (i * 7) % 251;
const socket = new WebSocket(`ws://${location.host}/jupyter/user/alice/api/kernels/k1/channels`);
socket.binaryType = "arraybuffer";
const got = [];
socket.onopen = () => { socket.send("hello kernel"); socket.send(big); };
socket.onerror = () => done({error: "websocket failed"});
socket.onmessage = (event) => {
  got.push(event.data);
  if (got.length < 2) return;
  const echoed = new Uint8Array(got[1]);
  socket.close();
  done({text: got[0], length: echoed.length, same: echoed.every((v, i) => v === big[i])});
};
"""

# Listens to the hub's event stream until its first event.
EVENT_SOURCE_SCRIPT = """
const done = arguments[arguments.length - 1];
const source = new EventSource("/jupyter/hub/events");
source.onmessage = (event) => { source.close(); done({data: event.data}); };
source.onerror = () => { source.close(); done({error: "event source failed"}); };
"""


def test_a_browser_page_reaches_a_kernel_and_the_hub_events_through_the_server(server, notebook, browser):
    browser.get(server.url + "/")
    assert browser.execute_async_script(WEBSOCKET_SCRIPT) == {"text": "hello kernel", "length": 70000, "same": True}
    [upgrade] = notebook.calls
    assert upgrade["target"] == f"{PREFIX}/user/alice/api/kernels/k1/channels"

    assert browser.execute_async_script(EVENT_SOURCE_SCRIPT) == {"data": "first"}
    assert not notebook.events_ended.is_set()  # the first event came while the stream was still open
    notebook.release_events.set()


def test_a_notebook_server_behind_tls_is_reached_and_tunnelled_to(module_standin, key, certificate):
    secure = NotebookStandIn(tls_files=certificate)
    started = {"standin": module_standin, "key": key, "frontend": FRONT_END}
    try:
        with start_server("--jupyter-url", secure.url, **started) as s:  # the certificate does not verify
            assert request(s, "GET", f"{PREFIX}/user/alice/tree").status == 503
        with start_server("--jupyter-url", secure.url, env={"SSL_CERT_FILE": certificate[0]}, **started) as s:
            answer = request(s, "GET", f"{PREFIX}/user/alice/tree")
            assert (answer.status, answer.body) == (200, f"GET {PREFIX}/user/alice/tree".encode())
            with socket.create_connection(("127.0.0.1", s.port), timeout=20) as sock:
                sock.sendall(f"GET {PREFIX}/user/alice/api/kernels/k1/channels HTTP/1.1\r\nHost: x\r\n"
                             "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n".encode())
                head = b""
                while b"\r\n\r\n" not in head:
                    head += sock.recv(4096)
                assert head.startswith(b"HTTP/1.1 101 ") and b"s3pPLMBiTxaQ9kYGzzhZRbK+xOo=" in head
                sock.sendall(bytes([0x82, 0x83, 0, 0, 0, 0]) + b"abc")  # a masked binary frame
                echoed = head.split(b"\r\n\r\n", 1)[1]
                while len(echoed) < 5:
                    echoed += sock.recv(4096)
                assert echoed == bytes([0x82, 3]) + b"abc"
    finally:
        secure.close()


# ---- notebook desktop ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize("status", [200, 401, 404])
def test_the_desktop_probe_answers_the_desktop_status_after_its_redirect(server, notebook, status):
    notebook.desktop_status = status
    answer = request(server, "GET", "/jupyter-desktop")
    assert (answer.status, answer.body) == (status, b"")
    assert [c["target"] for c in notebook.calls] == [f"/desktop/status?x=1&token={TOKEN}",
                                                     f"/desktop/final?x=1&token={TOKEN}"]


def test_the_desktop_probe_gives_up_after_ten_redirects_and_logs_no_token(module_standin, notebook, key):
    with start_server("--jupyter-desktop-url", f"{notebook.url}/desktop/loop", "--jupyter-desktop-token", TOKEN,
                      standin=module_standin, key=key, frontend=FRONT_END) as s:
        assert request(s, "GET", "/jupyter-desktop").status == 503
        assert len(notebook.calls) == 11
        # Without a notebook address the notebook paths are the front end's.
        answer = request(s, "GET", f"{PREFIX}/hub/login")
        assert (answer.status, answer.text) == (200, "<html><body>front</body></html>")
        status, out, err = s.stop()
        logs = out + err
        for folder, _, files in os.walk(os.path.join(s.workdir, "data", "log")):
            for name in files:
                with open(os.path.join(folder, name), errors="replace") as f:
                    logs += f.read()
        assert "/jupyter-desktop" in logs and TOKEN not in logs
