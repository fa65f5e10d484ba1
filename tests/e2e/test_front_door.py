"""The global front-door steps through the built server: CORS, security headers, gzip switch, access log."""
import http.client
import re
import ssl

import pytest

from harness import LocalSite, QuietHandler
from server_client import start_server, tls_options
from startup_support import all_log_lines, logfmt_level, logfmt_message

OTHER_ORIGIN = "http://other.test:9000"
ALL_METHODS = "GET,PUT,POST,DELETE,OPTIONS,PATCH"
ALLOWED_HEADERS = "Accept,Cookie,Cache-Control,Content-Type,X-Requested-With,"
HSTS = "max-age=63072000;"


# An index page and a script large enough to be compressed.
FRONT_END = {"index.html": '<html><body class="x">front</body></html>', "app.js": "console.log('front door');\n" * 400}


class Answer:
    def __init__(self, response):
        self.status = response.status
        self.headers = response.headers
        self.body = response.read()

    def header(self, name):
        """The one value of a header, or None when absent."""
        values = self.headers.get_all(name) or []
        assert len(values) <= 1, (name, values)
        return values[0] if values else None

    def vary(self):
        return {v.strip() for line in self.headers.get_all("Vary") or [] for v in line.split(",")}


def ask(server, method, path, headers=None, tls=False, body=None):
    if tls:
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        connection = http.client.HTTPSConnection("127.0.0.1", server.port, timeout=20, context=context)
    else:
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=20)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        return Answer(connection.getresponse())
    finally:
        connection.close()


@pytest.fixture(scope="module")
def plain(key):
    with start_server(key=key, frontend=FRONT_END) as server:
        yield server


@pytest.fixture(scope="module")
def ultra(key):
    with start_server("--ultra-secure-mode", "--secure-acao-uri=https://*.example.com",
                      "--session-id-header=x-own-sid", key=key, frontend=FRONT_END) as server:
        yield server


def test_same_origin_gets_no_cors_headers_and_other_origins_get_their_own_back(plain):
    own = f"http://127.0.0.1:{plain.port}"
    cases = [
        # origin, expected Access-Control-Allow-Origin (None: no CORS headers at all)
        (own, None),
        (f"https://127.0.0.1:{plain.port}", f"https://127.0.0.1:{plain.port}"),  # other scheme
        (f"http://localhost:{plain.port}", f"http://localhost:{plain.port}"),    # Host differs
        (OTHER_ORIGIN, OTHER_ORIGIN),
        ("null", "null"),
    ]
    for origin, allowed in cases:
        answer = ask(plain, "GET", "/health", {"Origin": origin})
        assert answer.status == 200, origin
        assert answer.header("Access-Control-Allow-Origin") == allowed, origin
        if allowed is None:
            assert answer.header("Access-Control-Allow-Credentials") is None
            assert "Origin" not in answer.vary()
        else:
            assert answer.header("Access-Control-Allow-Credentials") == "true", origin
            assert "Origin" in answer.vary(), origin
            assert answer.header("Access-Control-Allow-Methods") is None  # only preflights list them


def test_a_request_without_origin_gets_an_empty_allowed_origin(plain):
    answer = ask(plain, "GET", "/health")
    assert answer.status == 200
    assert answer.header("Access-Control-Allow-Origin") == ""
    assert answer.header("Access-Control-Allow-Credentials") == "true"


def test_a_cross_origin_preflight_is_answered_204_before_the_route(plain):
    # /health takes no OPTIONS: a preflight that reached the router would get 405.
    answer = ask(plain, "OPTIONS", "/health", {"Origin": OTHER_ORIGIN, "Access-Control-Request-Method": "PUT",
                                              "Access-Control-Request-Headers": "content-type"})
    assert answer.status == 204
    assert answer.body == b""
    assert answer.header("Access-Control-Allow-Origin") == OTHER_ORIGIN
    assert answer.header("Access-Control-Allow-Methods") == ALL_METHODS
    assert answer.header("Access-Control-Allow-Headers") == ALLOWED_HEADERS + "sorvanesid"
    assert answer.header("Access-Control-Allow-Credentials") == "true"
    assert {"Origin", "Access-Control-Request-Method", "Access-Control-Request-Headers"} <= answer.vary()
    assert answer.header("Access-Control-Max-Age") is None
    assert answer.header("Access-Control-Expose-Headers") is None

    same_origin = ask(plain, "OPTIONS", "/health", {"Origin": f"http://127.0.0.1:{plain.port}"})
    assert same_origin.status == 405  # no CORS step: the route's own answer


def test_ultra_secure_mode_allows_only_the_configured_origin_and_adds_security_headers(ultra):
    cases = [
        # origin, expected Access-Control-Allow-Origin
        ("https://app.example.com", "https://app.example.com"),
        ("https://a.b.example.com", "https://a.b.example.com"),
        ("http://app.example.com", ""),
        ("https://example.com", ""),
        (OTHER_ORIGIN, ""),
        (None, ""),
    ]
    for origin, allowed in cases:
        answer = ask(ultra, "GET", "/health", {"Origin": origin} if origin else {})
        assert answer.status == 200
        assert answer.header("Access-Control-Allow-Origin") == allowed, origin
        assert answer.header("X-Frame-Options") == "SAMEORIGIN"
        assert answer.header("Strict-Transport-Security") == HSTS

    # Same-origin answers and error answers pass the security step too.
    own = {"Origin": f"http://127.0.0.1:{ultra.port}"}
    for method, path, status in [("GET", "/health", 200), ("POST", "/anything", 405),
                                 ("GET", "/session/durations", 401)]:
        answer = ask(ultra, method, path, own)
        assert answer.status == status, path
        assert answer.header("X-Frame-Options") == "SAMEORIGIN", path
        assert answer.header("Strict-Transport-Security") == HSTS, path
        assert answer.header("Access-Control-Allow-Origin") is None


def test_ultra_secure_preflight_carries_no_security_headers(ultra):
    for origin, allowed in [("https://app.example.com", "https://app.example.com"), (OTHER_ORIGIN, "")]:
        answer = ask(ultra, "OPTIONS", "/session/create", {"Origin": origin, "Access-Control-Request-Method": "POST"})
        assert answer.status == 204
        assert answer.header("Access-Control-Allow-Origin") == allowed
        assert answer.header("Access-Control-Allow-Headers") == ALLOWED_HEADERS + "x-own-sid"
        assert answer.header("X-Frame-Options") is None
        assert answer.header("Strict-Transport-Security") is None


def test_allow_any_origin_comes_before_ultra_secure_mode(key):
    with start_server("--ultra-secure-mode", "--secure-acao-uri=https://app.example.com", "--allow-any-origin",
                      key=key, frontend=FRONT_END) as server:
        answer = ask(server, "GET", "/health", {"Origin": OTHER_ORIGIN})
        assert answer.header("Access-Control-Allow-Origin") == OTHER_ORIGIN
        assert answer.header("Access-Control-Allow-Credentials") == "true"
        assert answer.header("X-Frame-Options") == "SAMEORIGIN"


def test_over_https_an_http_origin_of_the_same_host_is_cross_origin(key, certificate):
    with start_server(*tls_options(certificate), key=key, frontend=FRONT_END) as server:
        http_origin = f"http://127.0.0.1:{server.port}"
        answer = ask(server, "GET", "/health", {"Origin": http_origin}, tls=True)
        assert answer.header("Access-Control-Allow-Origin") == http_origin
        answer = ask(server, "GET", "/health", {"Origin": f"https://127.0.0.1:{server.port}"}, tls=True)
        assert answer.header("Access-Control-Allow-Origin") is None


def test_compress_switch(plain, key):
    wants_gzip = {"Accept-Encoding": "gzip"}
    answer = ask(plain, "GET", "/app.js", wants_gzip)
    assert answer.header("Content-Encoding") == "gzip"
    with start_server("--compress=false", key=key, frontend=FRONT_END) as server:
        for path in ["/app.js", "/"]:
            answer = ask(server, "GET", path, wants_gzip)
            assert answer.status == 200, path
            assert answer.header("Content-Encoding") is None, path
            assert answer.body, path


ACCESS_LINE = re.compile(r'(\S+) - - \[(\d\d)/([A-Z][a-z]{2})/(\d{4}):(\d\d):(\d\d):(\d\d) ([+-]\d{4})\] '
                         r'"(\S+) (\S+) (HTTP/1\.[01])" (\d{3}) (\d+)')


def test_one_access_line_per_request_also_for_early_answers(key):
    # Local time, shown with its zone offset.
    server = start_server("--verbose", key=key, frontend=FRONT_END, env={"TZ": "IST-5:30"})
    requests = [
        # method, path, headers, expected client address, status
        ("OPTIONS", "/front-door-preflight", {"Origin": OTHER_ORIGIN}, "127.0.0.1", 204),
        ("GET", "/health?front-door=1", {}, "127.0.0.1", 200),
        ("POST", "/front-door-405", {"X-Forwarded-For": "203.0.113.7, 10.0.0.1"}, "203.0.113.7", 405),
        ("HEAD", "/front-door-head", {"X-Real-IP": "198.51.100.2"}, "198.51.100.2", 405),
        ("POST", "/", {"Content-Type": "application/json"}, "127.0.0.1", 406),  # refused by the Thrift route
        ("GET", "/session/durations", {}, "127.0.0.1", 401),  # refused by the route guard
        ("POST", "/upload", {"Content-Type": "text/plain"}, "127.0.0.1", 401),  # guarded, body streamed
        ("GET", "/?front-door=index", {"X-Forwarded-For": "192.0.2.1", "X-Real-IP": "198.51.100.2"}, "192.0.2.1",
         200),
    ]
    sizes = {}
    try:
        for method, path, headers, _, status in requests:
            answer = ask(server, method, path, headers)
            assert answer.status == status, path
            sizes[path] = len(answer.body)
    finally:
        _, out, _ = server.stop()
        server.close()
    lines = [m for m in map(ACCESS_LINE.match, out.splitlines()) if m]
    for method, path, _, address, status in requests:
        mine = [m for m in lines if m.group(10) == path]
        assert len(mine) == 1, (path, out)
        line = mine[0]
        assert line.group(1) == address
        assert line.group(3) in ("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec").split()
        assert line.group(8) == "+0530"
        assert (line.group(9), line.group(11), int(line.group(12))) == (method, "HTTP/1.1", status)
        assert int(line.group(13)) == sizes[path]
    assert sizes["/?front-door=index"] > 0 and sizes["/session/durations"] > 0  # the guard's own text


def test_an_unparsable_referer_is_answered_400_before_the_access_log(key):
    # The request context comes first of all steps: its refusal has no access line, only its error line. An
    # unknown GET path (answered with the index page otherwise) is refused the same way, and logged once.
    referer = "http://h/%zz/x"
    paths = ["/health?referer=1", "/no/such/page?referer=2", "/session/durations?referer=3"]
    server = start_server("--verbose", key=key, frontend=FRONT_END)
    try:
        for path in paths:
            answer = ask(server, "GET", path, {"Referer": referer})
            assert (answer.status, answer.body) == (400, b""), path
    finally:
        _, out, _ = server.stop()
        errors = [logfmt_message(line) for line in all_log_lines(server.workdir) if logfmt_level(line) == "error"]
        server.close()
    assert [m for m in map(ACCESS_LINE.match, out.splitlines()) if m and "referer=" in m.group(10)] == []
    assert errors == [f"Could not parse Referer header: {referer}"] * len(paths)


class HeaderRecorder(LocalSite):
    """A stand-in database address that records the headers of what reaches it and answers 200."""

    def __init__(self):
        self.seen = []
        recorder = self

        class Handler(QuietHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                recorder.seen.append(self.headers)
                self.send_response(200)
                self.send_header("Content-Type", "application/vnd.apache.thrift.json")
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"[]")

        super().__init__(Handler)


# A call the legacy mode passes as it is: no auth cookie, an identifier of the browser's own.
THRIFT_CALL = '[1,"get_status",1,0,{"1":{"str":"browser-session"}}]'


@pytest.mark.parametrize("strip_args,stripped", [
    ([], True),
    (["--strip-x-headers=X-Other-Header,x-velmardb-username"], True),
    (["--strip-x-headers="], False),
])
def test_configured_request_headers_never_reach_the_database_server(key, strip_args, stripped):
    recorder = HeaderRecorder()
    try:
        with start_server(f"--backend-url={recorder.url}", *strip_args, key=key, frontend=FRONT_END) as server:
            answer = ask(server, "POST", "/", {"Content-Type": "application/vnd.apache.thrift.json",
                                               "X-VELMARDB-USERNAME": "mallory", "X-Kept": "1"}, body=THRIFT_CALL)
    finally:
        recorder.close()
    assert answer.status == 200
    [headers] = recorder.seen
    assert headers.get("X-Kept") == "1"
    assert headers.get("X-VelmarDB-Username") == (None if stripped else "mallory")
