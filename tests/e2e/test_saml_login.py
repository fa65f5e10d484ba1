"""SAML login through the built server and the stand-in database: the redirect to the identity provider and
the provider's response posted back to /saml-post."""
import base64
import html
import http.server
import socket
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET

import pytest
from selenium.webdriver.support.ui import WebDriverWait

from harness import free_port
from saml_login_server import ERROR_PAGE, IDP, SAML_USER, SamlServer
from saml_provider import answer_page
from server_client import open_token, request, seal_token, start_server

NAME_ID = "alice@example.com"  # what the response claims; only the database server's word counts
PROTOCOL = "urn:oasis:names:tc:SAML:2.0:protocol"
ASSERTION = "urn:oasis:names:tc:SAML:2.0:assertion"


def response_xml(name_id=NAME_ID):
    """A SAML response as a provider builds it (unsigned: the stand-in plays the part of its verifier)."""
    root = ET.Element(f"{{{PROTOCOL}}}Response", ID="r1", Version="2.0")
    ET.SubElement(root, f"{{{ASSERTION}}}Issuer").text = "http://idp.example"
    assertion = ET.SubElement(root, f"{{{ASSERTION}}}Assertion", ID="a1")
    subject = ET.SubElement(assertion, f"{{{ASSERTION}}}Subject")
    if name_id is not None:
        ET.SubElement(subject, f"{{{ASSERTION}}}NameID").text = name_id
    return ET.tostring(root, encoding="unicode")


def encode(xml):
    """Base64 cut into CR LF lines of 76 characters, as providers post it; and the text without the breaks."""
    text = base64.b64encode(xml.encode()).decode()
    return "\r\n".join(text[i:i + 76] for i in range(0, len(text), 76)), text


def rfc3339(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def entry(db, sid, idle, maximum):
    return {"Username": SAML_USER, "sessionId": sid, "IdleTimeout": rfc3339(idle), "MaxTimeout": rfc3339(maximum),
            "DBName": db}


@pytest.fixture
def registered(standin):
    """A response that the stand-in accepts: (text as posted, text without line breaks)."""
    posted, clean = encode(response_xml())
    standin.add_saml_response(clean, SAML_USER)
    return posted, clean


# ---- the redirect ------------------------------------------------------------------------------------------

@pytest.mark.parametrize("saml_url,return_url,target,location", [
    ("https://idp.example/sso?b=2&a=1", None, "/x?y=1", "https://idp.example/sso?RelayState=%2Fx%3Fy%3D1&a=1&b=2"),
    ("https://idp.example/sso", True, "/sales/dashboards",
     "https://idp.example/sso?returnurl=%2Fsales%2Fdashboards"),
    ("https://idp.example/sso?RelayState=a&z=1+2&RelayState=b", False, "/x",
     "https://idp.example/sso?RelayState=a&RelayState=b&RelayState=%2Fx&z=1+2"),
    ("https://idp.example:8443/sso?k=v#top%20part", None, "/", "https://idp.example:8443/sso?RelayState=%2F&k=v#top%20part"),
])
def test_redirect_address(standin, key, tmp_path, saml_url, return_url, target, location):
    server = SamlServer(standin, key, tmp_path, saml_url, return_url)
    try:
        answer = request(server, "GET", target)
        assert (answer.status, answer.headers["Location"], answer.body) == (302, location, b"")
        assert "No cookie found, redirecting to SAML provider for authentication" in server.logs("info")
    finally:
        server.close()


def test_a_provider_query_that_does_not_parse_fails_every_redirected_request(standin, key, tmp_path):
    server = SamlServer(standin, key, tmp_path, "https://idp.example/sso?a=%zz")
    try:
        for path in ("/", "/velmar/dashboards"):
            answer = request(server, "GET", path)
            assert (answer.status, answer.json()) == (500, {"message": "Internal Server Error"})
        assert [m for m in server.logs("error") if m.startswith("Could not set SAML redirect")] == [
            'Could not set SAML redirect: invalid URL escape "%zz"'] * 2
        assert request(server, "GET", "/fonts/a.woff").status == 200  # not redirected: the index page
    finally:
        server.close()


def idp_redirect(answer):
    return answer.status == 302 and answer.headers["Location"].startswith(IDP + "?")


@pytest.mark.parametrize("features", [True, False])
def test_which_requests_are_redirected(standin, key, tmp_path, features):
    args = ["--enable-browser-logs=" + str(features).lower()]
    if features:
        args += ["--jupyter-url", f"http://127.0.0.1:{free_port()}", "--reverse-proxy",
                 f"/grafana:http://127.0.0.1:{free_port()}"]
    server = SamlServer(standin, key, tmp_path, args=args)
    try:
        cases = [
            ("GET", "/", True),
            ("GET", "/velmar/dashboards", True),
            ("GET", "/session/durations", True),
            ("POST", "/velmar/dashboards", False),
            ("PUT", "/session/destroy", False),
            ("DELETE", "/session/destroy", False),
            ("HEAD", "/", False),
            ("GET", "/session/validate", False),
            ("GET", "/fonts/a.woff", False),
            ("GET", "/fontsX", False),
            ("GET", "/geojson/world.json", False),
            ("GET", "/saml-error.html", False),
            ("GET", "/saml-post", False),
            ("GET", "/jupyter/lab", not features),
            ("GET", "/logs/all", not features),
            ("GET", "/grafana/d/1", not features),
        ]
        for method, path, redirected in cases:
            answer = request(server, method, path)
            assert idp_redirect(answer) == redirected, (method, path, answer.status)
        assert request(server, "DELETE", "/session/destroy").status == 401  # the guard answers instead
    finally:
        server.close()


def test_only_a_token_that_validates_for_the_page_passes(saml, key):
    now = int(time.time())
    token = seal_token({"username": SAML_USER, "sessionsInfoMap": {
        "velmar": entry("velmar", "sid-live-0001", now + 600, now + 3600),
        "sales": entry("sales", "sid-expired-0002", now - 5, now + 3600)}}, key[0])
    cases = [
        (None, "velmar", True, "No cookie found, redirecting to SAML provider for authentication"),
        ("zum=", "velmar", True, "No cookie found, redirecting to SAML provider for authentication"),
        ("zum=garbage", "velmar", True,
         "Could not validate session, redirecting to SAML provider: Not Authenticated: Not able to parse token"),
        ("zum=" + token, "velmar", False, None),
        ("zum=" + token, "sales", True,
         "Could not validate session, redirecting to SAML provider: Not Authenticated: Auth token expired"),
        ("zum=" + token, "other", True, "Could not validate session, redirecting to SAML provider: "
                                        "Could not find SessionInfo: No session for given DB context 'other'"),
    ]
    for cookie, db, redirected, line in cases:
        before = len(saml.logs())
        answer = request(saml, "GET", f"/{db}/dashboards", cookie=cookie, referer=saml.page(db))
        assert idp_redirect(answer) == redirected, (cookie, db)
        if not redirected:
            assert answer.status == 200 and b"window.APP_CONFIG" in answer.body
        new_lines = [m for m in saml.logs()[before:] if "redirecting to SAML provider" in m]
        assert new_lines == ([line] if line else []), (cookie, db)

    expired = [m for m in saml.logs("info") if m.startswith("DBSessionInfo returned: ")]
    assert len(expired) == 1
    assert "sales" in expired[0] and SAML_USER in expired[0] and rfc3339(now - 5)[:10] in expired[0]
    assert "sid-" not in saml.raw_logs()


def test_a_browser_that_keeps_coming_back_without_a_login_is_shown_the_error_page(saml, key):
    now = int(time.time())
    token = seal_token({"username": SAML_USER, "sessionsInfoMap": {
        "velmar": entry("velmar", "sid-live-0001", now + 600, now + 3600)}}, key[0])
    # (auth cookie, trips cookie sent, what the browser fetches the page for, answer, trips cookie set: its
    # value, "deleted" or None)
    cases = [
        (None, None, None, IDP, "1"),
        (None, "4", "document", IDP, "5"),
        ("zum=garbage", "2", None, IDP, "3"),  # a token that fails counts as no login
        (None, "5", None, ERROR_PAGE, None),
        (None, "99", "document", ERROR_PAGE, None),
        (None, "5", "image", IDP, None),  # not a navigation (a favicon): not counted, sent on as before
        (None, "x1", None, IDP, "1"),  # not a count: none
        (None, "-3", None, IDP, "1"),
        ("zum=" + token, "3", None, None, "deleted"),  # the login arrived: the count goes
        ("zum=" + token, None, None, None, None),
    ]
    for auth, trips, destination, answered, set_to in cases:
        case = (auth, trips, destination)
        cookies = "; ".join(c for c in (auth, trips and "saml-trips=" + trips) if c)
        answer = request(saml, "GET", "/velmar/dashboards", cookie=cookies or None, referer=saml.page("velmar"),
                         headers={"Sec-Fetch-Dest": destination} if destination else None)
        if answered is None:
            assert answer.status == 200, case
        else:
            assert (answer.status, answer.headers["Location"].split("?")[0]) == (
                {IDP: 302, ERROR_PAGE: 303}[answered], answered), case
        cookie = answer.cookies.get("saml-trips")
        if set_to is None:
            assert cookie is None, case
        elif set_to == "deleted":
            assert answer.deleted("saml-trips"), case
        else:
            assert (cookie["value"], cookie["attributes"]) == (
                set_to, ["Path=/", "Max-Age=60", "HttpOnly", "SameSite=Lax"]), case
    assert saml.logs("error")[-2:] == ["Browser came back from the SAML provider without a login 5 times in a row, "
                                       "showing the SAML error page instead"] * 2


# ---- the login ---------------------------------------------------------------------------------------------

def test_login_on_the_login_database(saml, standin, key, registered):
    posted, clean = registered
    assert "\r\n" in posted
    before = int(time.time())
    answer = saml.post(posted, "/")
    assert (answer.status, answer.headers["Location"]) == (301, "velmar/dashboards")

    connect = standin.calls("connect")
    assert len(connect) == 1 and connect[0]["args"] == {"user": "", "passwd": clean, "dbname": ""}
    claims = open_token(answer.cookies["zum"]["value"], key[0])
    assert list(claims["sessionsInfoMap"]) == ["velmar"]
    session = claims["sessionsInfoMap"]["velmar"]
    assert claims["username"] == session["Username"] == SAML_USER  # not the response's unverified NameID
    assert session["sessionId"] in standin.sessions()
    assert before + 2592000 <= claims["MaxExpiry"] <= int(time.time()) + 2592000
    attributes = answer.cookies["zum"]["attributes"]
    assert "HttpOnly" in attributes and "Path=/" in attributes
    assert answer.deleted("kib")

    # The new cookie passes the redirect; the relay keeps its path and query.
    cookie = "zum=" + answer.cookies["zum"]["value"]
    page = request(saml, "GET", "/velmar/dashboards", cookie=cookie, referer=saml.page("velmar"))
    assert page.status == 200
    again = saml.post(posted, "/velmar/sql-editor?x=1")
    assert (again.status, again.headers["Location"]) == (301, "/velmar/sql-editor?x=1")
    assert clean not in saml.raw_logs()


def test_login_moves_to_the_relay_database(saml, standin, key, registered):
    standin.add_database("sales")
    answer = saml.post(registered[0], "/sales//dashboards/4/")
    assert (answer.status, answer.headers["Location"]) == (301, "/sales/dashboards/4")

    claims = open_token(answer.cookies["zum"]["value"], key[0])
    assert list(claims["sessionsInfoMap"]) == ["sales"]
    session_id = claims["sessionsInfoMap"]["sales"]["sessionId"]
    sessions = standin.sessions()
    assert sessions[session_id]["database"] == "sales" and sessions[session_id]["user"] == SAML_USER
    assert len(standin.calls("clone_session")) == 1 and len(standin.calls("switch_database")) == 1
    connected = [s for s, info in sessions.items() if s != session_id]
    assert len(connected) == 1 and sessions[connected[0]]["database"] == "velmar"  # left open, not recorded


# Only a local path is followed; anything else lands like "/". "//evil.com" folds into the local path
# "/evil.com", whose first segment names a database that does not exist: the error page.
HOSTILE_RELAYS = [("//evil.com", 303, ERROR_PAGE), ("/\\evil.com", 301, "velmar/dashboards"),
                  ("http:evil.com", 301, "velmar/dashboards"), ("https://evil.com/x", 301, "velmar/dashboards"),
                  ("/\t/evil.com", 301, "velmar/dashboards"), ("/x\r\nSet-Cookie: a=b", 301, "velmar/dashboards"),
                  ("", 301, "velmar/dashboards")]


def test_hostile_relays_stay_on_this_server(saml, standin, key, registered):
    for relay, status, location in HOSTILE_RELAYS:
        answer = saml.post(registered[0], relay)
        assert (answer.status, answer.headers["Location"]) == (status, location), relay
        assert "a" not in answer.cookies
        if status == 301:
            assert list(open_token(answer.cookies["zum"]["value"], key[0])["sessionsInfoMap"]) == ["velmar"]
    assert standin.calls("clone_session") == []


def failure_cases(standin, registered):
    """(what to post, relay, scripting, the logged cause, whether connect is called)."""
    unknown, _ = encode(response_xml("mallory"))
    return [
        ("@@not base64@@", "/", None, "SAML response is not valid base64", False),
        (encode(response_xml(None))[0], "/", None, "SAML response has no assertion subject NameID", False),
        (encode("<samlp:Response")[0], "/", None, "SAML response is not well-formed XML", False),
        (unknown, "/", None, "TDBException({ErrorMsg:Authentication failure})", True),
        (registered[0], "/", lambda: standin.script("get_session_info", times=1, error="no info"),
         "Could not get Thrift session info for sessionID: TDBException({ErrorMsg:no info})", True),
        (registered[0], "/nope/dashboards", None, "Inaccessible or nonexistent database: nope", True),
        (registered[0], "/Velmar/dashboards", None, "Inaccessible or nonexistent database: Velmar", True),
        (registered[0], "/sales/dashboards",
         lambda: (standin.add_database("sales"), standin.script("switch_database", times=1, error="no access")),
         "Could not exchange sessionID to database 'sales': TDBException({ErrorMsg:no access})", True),
    ]


def test_failures_end_on_the_error_page(saml, standin, registered):
    for posted, relay, prepare, cause, connects in failure_cases(standin, registered):
        standin.clear_calls()
        if prepare:
            prepare()
        answer = saml.post(posted, relay)
        assert (answer.status, answer.headers["Location"]) == (303, ERROR_PAGE), cause
        assert "zum" not in answer.cookies and "kib" not in answer.cookies
        assert saml.logs("error")[-1] == "Error authenticating user via SAML: " + cause
        assert bool(standin.calls("connect")) == connects, cause

    logs = saml.raw_logs()
    assert registered[1] not in logs and registered[1][:76] not in logs
    assert not any(session in logs for session in standin.sessions())


def test_a_form_that_does_not_bind_is_answered_400(saml, standin):
    for body, content_type in (("SAMLResponse=%zz&RelayState=/", "application/x-www-form-urlencoded"),
                               ("RelayState=%2&SAMLResponse=x", "application/x-www-form-urlencoded"),
                               ("<xml/>", "text/xml")):
        answer = request(saml, "POST", "/saml-post", body, headers={"Content-Type": content_type})
        assert (answer.status, answer.body, answer.cookies) == (400, b"", {}), body
    assert standin.calls("connect") == []


class Probe:
    """A TCP listener that counts the connections it receives (an attacker's host for external entities)."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self.hits = 0
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            self.hits += 1
            conn.close()

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()


def test_document_types_are_refused_before_any_entity_is_read(saml, standin, registered):
    probe = Probe()
    body = response_xml("&x;")
    bomb = "".join(f'<!ENTITY l{i} "{f"&l{i - 1};" * 10 if i else "lol" * 10}">' for i in range(10))
    doctypes = [
        f'<!DOCTYPE r [<!ENTITY x SYSTEM "http://127.0.0.1:{probe.port}/entity">]>',
        f'<!DOCTYPE r SYSTEM "http://127.0.0.1:{probe.port}/r.dtd">',
        f'<!DOCTYPE r [<!ENTITY % p SYSTEM "http://127.0.0.1:{probe.port}/p.dtd"> %p;]>',
        f"<!DOCTYPE r [{bomb}<!ENTITY x \"&l9;\">]>",
    ]
    try:
        for doctype in doctypes:
            answer = saml.post(encode(doctype + body.replace("&amp;x;", "&x;"))[0])
            assert (answer.status, answer.headers["Location"]) == (303, ERROR_PAGE), doctype
            assert saml.logs("error")[-1] == "Error authenticating user via SAML: SAML response declares a document type"
        time.sleep(0.2)
        assert probe.hits == 0
        assert standin.calls("connect") == []
        assert request(saml, "GET", "/fonts/a.woff").status == 200  # unredirected: the index page
        assert saml.post(registered[0]).status == 301  # still serving logins
    finally:
        probe.close()


def test_an_oversized_response_is_refused(saml, standin):
    padding = "<!-- " + "x" * (1 << 20) + " -->"
    answer = saml.post(encode(response_xml() + padding)[0])
    assert (answer.status, answer.headers["Location"]) == (303, ERROR_PAGE)
    assert saml.logs("error")[-1] == "Error authenticating user via SAML: SAML response is larger than 1048576 bytes"
    assert standin.calls("connect") == []


def test_ultra_secure_mode_lands_through_a_page_of_its_own(standin, key, tmp_path, registered):
    # The auth cookie is SameSite=Strict there: a redirect that follows the provider's cross-site POST would
    # arrive without it, a navigation started by this server's page carries it.
    server = SamlServer(standin, key, tmp_path, args=["--ultra-secure-mode", "--secure-acao-uri=https://app.example"])
    try:
        for relay, escaped in (("/", "velmar/dashboards"),
                               ('/velmar/sql-editor?q="><script>alert(1)</script>&b=\'',
                                "/velmar/sql-editor?q=&#34;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;b=&#39;")):
            answer = server.post(registered[0], relay)
            assert (answer.status, answer.headers["Location"]) == (200, None), relay
            assert answer.headers["Content-Type"] == "text/html; charset=UTF-8"
            assert answer.headers["Cache-Control"] == "no-store"
            page = answer.text
            assert f'<meta name="referrer" content="no-referrer"><meta http-equiv="refresh" content="0;url={escaped}">' in page
            assert f'<a href="{escaped}">' in page
            assert "<script" not in page
            assert {"Secure", "SameSite=Strict", "HttpOnly"} <= set(answer.cookies["zum"]["attributes"])
        failed = server.post("@@not base64@@")  # failures are answered as before
        assert (failed.status, failed.headers["Location"]) == (303, ERROR_PAGE)
    finally:
        server.close()


def test_without_saml_there_is_no_redirect_and_no_login_route(standin, key):
    front_end = {"index.html": "<html><body class=\"a\"></body></html>"}
    with start_server(standin=standin, key=key, frontend=front_end) as server:
        assert request(server, "GET", "/velmar/dashboards").status == 200
        assert request(server, "POST", "/saml-post", "SAMLResponse=x").status == 405


# ---- in a browser ------------------------------------------------------------------------------------------

class IdentityProvider:
    """A stand-in identity provider: GET /sso answers a page that posts the response form to the server at
    once, with the relay it was given, or `relay` when that is set (a tampered form)."""

    def __init__(self, saml_response):
        provider = self
        self.server_url = ""
        self.relay = None
        self.visits = 0

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                # Only the sign-in address counts: the browser also asks the provider for its icon, at times late.
                if urllib.parse.urlsplit(self.path).path == "/sso":
                    provider.visits += 1
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
                relay = provider.relay if provider.relay is not None else query.get("RelayState", [""])[0]
                page = (f'<html><body onload="document.forms[0].submit()">'
                        f'<form method="post" action="{provider.server_url}/saml-post">'
                        f'<input type="hidden" name="SAMLResponse" value="{html.escape(saml_response)}">'
                        f'<input type="hidden" name="RelayState" value="{html.escape(relay)}">'
                        f"</form></body></html>").encode()
                answer_page(self, page)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def wait_until_landed(driver, origin):
    """The address the browser ends on once it has left `origin` and loaded the page there."""
    WebDriverWait(driver, 30).until(lambda d: not d.current_url.startswith(origin)
                                    and d.execute_script("return document.readyState") == "complete")
    return driver.current_url


def test_a_browser_logs_in_through_the_provider_and_stays_on_this_server(browser, standin, key, tmp_path,
                                                                         registered):
    provider = IdentityProvider(registered[0])
    server = SamlServer(standin, key, tmp_path, provider.url + "/sso")
    provider.server_url = server.url
    try:
        for relay, _, location in HOSTILE_RELAYS:
            provider.relay = relay
            browser.delete_all_cookies()
            browser.get(provider.url + "/sso")
            landed = wait_until_landed(browser, provider.url)
            expected = ERROR_PAGE if location == ERROR_PAGE else "/velmar/dashboards"
            assert landed == server.url + expected, relay

        # The whole road: this server sends the browser to the provider, which posts back; then the new
        # cookie lets the page through.
        provider.relay = None
        browser.delete_all_cookies()
        browser.get(server.url + "/velmar/dashboards?tab=2")
        WebDriverWait(browser, 30).until(lambda d: d.current_url == server.url + "/velmar/dashboards?tab=2"
                                         and provider.visits > len(HOSTILE_RELAYS))
        assert browser.get_cookie("zum") is not None
        visits = provider.visits
        browser.get(server.url + "/velmar/dashboards")
        assert browser.current_url == server.url + "/velmar/dashboards"
        assert "front" in browser.page_source and provider.visits == visits
    finally:
        server.close()
        provider.close()
