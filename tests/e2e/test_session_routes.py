"""The "/session" routes through the built server and the stand-in database service."""
import time

import pytest

from server_client import DEMO_PASSWORD, DEMO_USER, login, open_token, request, seal_token, start_server


@pytest.fixture
def server(standin, key):
    with start_server(standin=standin, key=key, frontend={"index.html": '<html><body class="app"></body></html>'}) \
            as running:
        yield running


def page(server, db):
    return f"http://127.0.0.1:{server.port}/{db}/dashboards"


def rfc3339(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def entry(db, sid, idle, maximum):
    return {"Username": DEMO_USER, "sessionId": sid, "IdleTimeout": rfc3339(idle), "MaxTimeout": rfc3339(maximum),
            "DBName": db}


def test_login_sets_the_token_and_answers_the_session(server, standin, key):
    before = int(time.time())
    logged_in = login(server)
    answer, cookie = logged_in.answer, logged_in.cookie
    info = answer.json()
    assert list(info) == ["user", "database", "start_time", "is_super"]
    assert info["user"] == DEMO_USER and info["database"] == "velmar"
    assert answer.headers["Content-Type"] == "application/json; charset=UTF-8"

    attributes = answer.cookies["zum"]["attributes"]
    assert "HttpOnly" in attributes and "Path=/" in attributes and "SameSite=Lax" in attributes
    assert "Secure" not in attributes
    assert answer.deleted("kib")

    claims = open_token(answer.cookies["zum"]["value"], key[0])
    session = claims["sessionsInfoMap"]["velmar"]
    assert session["sessionId"] in standin.sessions()
    assert claims["username"] == DEMO_USER
    assert claims["exp"] == claims["MaxExpiry"]
    assert before + 2592000 <= claims["MaxExpiry"] <= int(time.time()) + 2592000

    validated = request(server, "GET", "/session/validate", cookie=cookie, referer=page(server, "velmar"))
    assert (validated.status, validated.json()) == (200, {"username": DEMO_USER, "dbName": "velmar"})

    durations = request(server, "GET", "/session/durations", cookie=cookie, referer=page(server, "velmar"))
    assert durations.json() == {"idleSessionDuration": 3600000, "maxSessionDuration": 2592000000}

    current = request(server, "GET", "/session/durations/current", cookie=cookie).json()
    assert current["dbName"] == "velmar"
    assert 3590000 <= current["idleDuration"] <= 3600000 and current["idleDuration"] % 1000 == 0
    assert current["maxDuration"] % 1000 == 0 and current["maxDuration"] > current["idleDuration"]


def test_login_failures(server, standin):
    cases = [
        ({"username": DEMO_USER, "password": "wrong", "dbName": "velmar"}, 401, "Invalid Credentials"),
        ({"username": DEMO_USER, "password": DEMO_PASSWORD, "dbName": "nope"}, 401,
         "Database name nope does not exist."),
        ("{not json", 400, ""),
        ({"username": 5}, 400, ""),
    ]
    for body, status, text in cases:
        headers = {"Content-Type": "application/json"}
        answer = request(server, "POST", "/session/create", body, headers=headers)
        assert (answer.status, answer.text) == (status, text), body
        assert "zum" not in answer.cookies

    standin.script("connect", times=1, http_status=503)
    answer = request(server, "POST", "/session/create", {"username": DEMO_USER, "password": DEMO_PASSWORD})
    assert (answer.status, answer.text) == (401, "HTTP Response code: 503")


def test_second_login_joins_the_token_and_keeps_its_end(server, standin, key):
    standin.add_database("sales")
    logged_in = login(server, "velmar")
    first, cookie = logged_in.answer, logged_in.cookie
    first_claims = open_token(first.cookies["zum"]["value"], key[0])
    time.sleep(1.1)
    second = login(server, "sales", referer=page(server, "velmar"), cookie=cookie).answer
    claims = open_token(second.cookies["zum"]["value"], key[0])
    assert sorted(claims["sessionsInfoMap"]) == ["sales", "velmar"]
    assert claims["MaxExpiry"] == first_claims["MaxExpiry"]

    # Without a token that validates for the page's database, a new login starts.
    third = login(server, "sales", referer=page(server, "other"), cookie=cookie).answer
    assert list(open_token(third.cookies["zum"]["value"], key[0])["sessionsInfoMap"]) == ["sales"]


def test_exchange_adds_a_database_once(server, standin, key):
    standin.add_database("sales")
    cookie = login(server, "velmar").cookie
    referer = page(server, "velmar")

    answer = request(server, "POST", "/session/exchange", {"dbName": "sales"}, cookie=cookie, referer=referer)
    assert answer.status == 200, answer.text
    assert answer.json()["database"] == "sales"
    claims = open_token(answer.cookies["zum"]["value"], key[0])
    assert sorted(claims["sessionsInfoMap"]) == ["sales", "velmar"]
    assert len(standin.calls("clone_session")) == 1 and len(standin.calls("switch_database")) == 1

    cookie = "zum=" + answer.cookies["zum"]["value"]
    again = request(server, "POST", "/session/exchange", {"dbName": "sales"}, cookie=cookie, referer=referer)
    assert (again.status, again.json()["database"]) == (200, "sales")
    assert "zum" not in again.cookies
    assert len(standin.calls("clone_session")) == 1

    sessions_before = set(standin.sessions())
    refused = request(server, "POST", "/session/exchange", {"dbName": "nope"}, cookie=cookie, referer=referer)
    assert (refused.status, refused.body, refused.cookies) == (500, b"", {})
    assert set(standin.sessions()) == sessions_before  # the clone was disconnected

    for body in ({"dbName": ""}, {}, "[1]"):
        answer = request(server, "POST", "/session/exchange", body, cookie=cookie, referer=referer,
                         headers={"Content-Type": "application/json"})
        assert (answer.status, answer.body) == (400, b""), body


def test_destroy_one_then_the_last(server, standin, key):
    standin.add_database("sales")
    cookie = login(server, "velmar").cookie
    cookie = login(server, "sales", referer=page(server, "velmar"), cookie=cookie).cookie
    claims = open_token(cookie[4:], key[0])
    sales_sid = claims["sessionsInfoMap"]["sales"]["sessionId"]

    answer = request(server, "DELETE", "/session/destroy", cookie=cookie, referer=page(server, "sales"))
    assert (answer.status, answer.body) == (204, b"")
    remaining = open_token(answer.cookies["zum"]["value"], key[0])
    assert list(remaining["sessionsInfoMap"]) == ["velmar"]
    assert remaining["MaxExpiry"] == claims["MaxExpiry"]
    assert sales_sid not in standin.sessions()

    cookie = "zum=" + answer.cookies["zum"]["value"]
    last = request(server, "DELETE", "/session/destroy", cookie=cookie, referer=page(server, "velmar"))
    assert last.status == 204
    assert last.deleted("zum") and "HttpOnly" in last.cookies["zum"]["attributes"]
    assert "kib" not in last.cookies
    assert standin.sessions() == {} or len(standin.sessions()) == 0


def test_destroy_all_logs_out(server, standin, key):
    standin.add_database("sales")
    cookie = login(server, "velmar").cookie
    cookie = login(server, "sales", referer=page(server, "velmar"), cookie=cookie).cookie
    assert len(standin.sessions()) == 2
    answer = request(server, "DELETE", "/session/destroy/all", cookie=cookie, referer=page(server, "velmar"))
    assert (answer.status, answer.body) == (204, b"")
    assert answer.deleted("zum")
    assert answer.cookies["kib"]["value"] == "logout-initiated"
    assert "HttpOnly" not in answer.cookies["kib"]["attributes"]
    assert len(standin.sessions()) == 0


def test_db_access_list(server, standin):
    standin.add_database("sales")
    cookie = login(server, "velmar").cookie
    answer = request(server, "GET", "/session/db-access-list", cookie=cookie, referer=page(server, "velmar"))
    assert answer.status == 200
    assert {"dbName": "velmar"} in answer.json() and {"dbName": "sales"} in answer.json()

    standin.script("get_databases", times=1, reply=[])
    empty = request(server, "GET", "/session/db-access-list", cookie=cookie, referer=page(server, "velmar"))
    assert (empty.status, empty.text) == (200, "null")

    standin.script("get_databases", times=1, error="boom")
    failed = request(server, "GET", "/session/db-access-list", cookie=cookie, referer=page(server, "velmar"))
    assert (failed.status, failed.body) == (500, b"")


def test_guard_rejections(server, standin, key):
    cookie = login(server, "velmar").cookie
    cases = [
        (None, page(server, "velmar"), "Error reading AuthToken from cookie: named cookie not present", False),
        ("zum=", page(server, "velmar"), "Error reading AuthToken from cookie: ", False),
        ("zum=garbage", page(server, "velmar"), "Not Authenticated: Not able to parse token", True),
        (cookie, page(server, "other"), "Could not find SessionInfo: No session for given DB context 'other'", True),
    ]
    for sent, referer, text, logs_out in cases:
        answer = request(server, "GET", "/session/durations", cookie=sent, referer=referer)
        assert (answer.status, answer.text) == (401, text), sent
        assert answer.headers["Content-Type"].startswith("text/plain")
        assert answer.deleted("zum") == logs_out
        assert ("kib" in answer.cookies) == logs_out


def test_validate_keeps_a_login_that_lives_elsewhere(server, key):
    now = int(time.time())
    token = seal_token({"username": "u", "MaxExpiry": now + 3600, "sessionsInfoMap": {
        "dead": entry("dead", "s1", now - 5, now + 3600), "live": entry("live", "s2", now + 60, now + 3600)}}, key[0])
    cases = [
        ("dead", 401, "Not Authenticated: Auth token expired", False),
        ("gone", 401, "Could not find SessionInfo: No session for given DB context 'gone'", False),
        ("live", 200, None, False),
        (None, 401, "Not Authenticated: Auth token expired", True),  # any one entry: "dead" comes first
    ]
    for db, status, text, logs_out in cases:
        referer = page(server, db) if db else None
        answer = request(server, "GET", "/session/validate", cookie="zum=" + token, referer=referer)
        assert answer.status == status, db
        if text is not None:
            assert answer.text == text
        assert answer.deleted("zum") == logs_out and ("kib" in answer.cookies) == logs_out, db

    only_dead = seal_token({"sessionsInfoMap": {"dead": entry("dead", "s1", now - 5, now + 3600)}}, key[0])
    answer = request(server, "GET", "/session/validate", cookie="zum=" + only_dead, referer=page(server, "dead"))
    assert answer.status == 401 and answer.deleted("zum") and "kib" in answer.cookies

    missing = request(server, "GET", "/session/validate")
    assert (missing.status, missing.text) == (401, "Not Authenticated: no auth token cookie read")
    current = request(server, "GET", "/session/durations/current", cookie="zum=" + token, referer=page(server, "dead"))
    assert (current.status, current.text, current.cookies) == (401, "Not Authenticated: Auth token expired", {})


def test_referer_names_the_database(server, key):
    now = int(time.time())
    token = seal_token({"sessionsInfoMap": {"alpha": entry("alpha", "s1", now + 60, now + 3600),
                                            "velmar": entry("velmar", "s2", now + 60, now + 3600)}}, key[0])
    base = f"http://127.0.0.1:{server.port}"
    cases = [
        (f"{base}/velmar/dashboards/4", "velmar"),
        (f"{base}/velmar", "velmar"),
        (f"{base}/login", "alpha"),
        (f"{base}/dashboards/4", "alpha"),
        (f"{base}/jupyter/lab", "alpha"),
        (f"{base}/", "alpha"),
        (None, "alpha"),
        ("http://elsewhere.example:81/velmar/x", "velmar"),  # without SAML the host does not matter
    ]
    for referer, db in cases:
        answer = request(server, "GET", "/session/validate", cookie="zum=" + token, referer=referer)
        assert (answer.status, answer.json()["dbName"]) == (200, db), referer

    for bad in ("http://[::1/velmar", "http://h/%zz/x"):
        for method, path in (("GET", "/session/validate"), ("GET", "/health"), ("POST", "/anything")):
            answer = request(server, method, path, cookie="zum=" + token, referer=bad)
            assert (answer.status, answer.body) == (400, b""), (bad, path)


def test_with_saml_only_this_host_names_the_database(standin, key, tmp_path):
    (tmp_path / "frontend").mkdir()
    (tmp_path / "frontend" / "servers.json").write_text('[{"SAMLurl": "http://idp.example/sso"}]')
    now = int(time.time())
    token = seal_token({"sessionsInfoMap": {"alpha": entry("alpha", "s1", now + 60, now + 3600),
                                            "velmar": entry("velmar", "s2", now + 60, now + 3600)}}, key[0])
    with start_server(standin=standin, key=key, workdir=str(tmp_path)) as server:
        host = f"127.0.0.1:{server.port}"
        other_port = f"127.0.0.1:{server.port + 1 if server.port < 65535 else server.port - 1}"
        cases = [
            (f"http://{host}/velmar/dashboards", "velmar"),
            ("http://idp.example/velmar/dashboards", "alpha"),
            (f"http://{other_port}/velmar/dashboards", "alpha"),
        ]
        for referer, db in cases:
            answer = request(server, "GET", "/session/validate", cookie="zum=" + token, referer=referer,
                             headers={"Host": host})
            assert (answer.status, answer.json()["dbName"]) == (200, db), referer


# Past the guard an unrouted path ends in not-found, which serves the index page: "tables" is one of the front
# end's own paths, while "configuration" and "logs" name databases that this login cannot see (303 to "/").
@pytest.mark.parametrize("method,path,status", [("POST", "/configuration/other", 303), ("GET", "/tables", 200),
                                                ("PUT", "/tables/x/y", 200), ("GET", "/logs/other", 303)])
def test_guarded_groups_let_only_a_login_reach_their_unrouted_paths(server, standin, method, path, status):
    cookie = login(server, "velmar").cookie
    referer = page(server, "velmar")
    assert request(server, method, path, referer=referer).status == 401
    assert request(server, method, path, cookie=cookie, referer=referer).status == status
