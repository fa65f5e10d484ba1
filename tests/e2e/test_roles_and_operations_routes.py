"""Roles, privileges, version, query interrupt and log routes through the built server and the stand-in."""
import os
import re

import pytest

from server_client import DEMO_USER, SUBSTITUTE, login, request, start_server

JSON_TYPE = "application/json; charset=UTF-8"
TEXT_TYPE = "text/plain; charset=UTF-8"


def get(server, path, cookie=None, db="velmar"):
    return request(server, "GET", path, cookie=cookie, referer=f"http://127.0.0.1:{server.port}/{db}/sql-editor")


def session_of(standin, user):
    [session] = [s for s, info in standin.sessions().items() if info["user"] == user]
    return session


def privilege(name, kind, grantee, privs):
    return {"objectName": name, "objectType": kind, "privs": privs, "grantee": grantee, "privilegeObjectType": kind,
            "objectId": 7}


# ---- roles ------------------------------------------------------------------------------------------------------

def test_roles_of_the_session_user_and_of_a_named_user_or_role(server, standin):
    standin.grant_role(DEMO_USER, "sorvane_db_config")
    standin.grant_role(DEMO_USER, "<analysts> & co")
    standin.grant_role("night shift", "reader")
    cookie = login(server).cookie
    standin.clear_calls()

    own = get(server, "/session/roles", cookie)
    assert own.status == 200 and own.headers["Content-Type"] == JSON_TYPE
    assert own.body == b'["sorvane_db_config","\\u003canalysts\\u003e \\u0026 co"]\n'
    named = get(server, "/session/roles/night+shift?pretty", cookie)
    assert named.body == b'[\n  "reader"\n]\n'
    assert [c["args"]["userName"] for c in standin.calls("get_all_effective_roles_for_user")] == [
        DEMO_USER, "night shift"]
    assert {c["args"]["session"] for c in standin.calls()} == {session_of(standin, DEMO_USER)}


@pytest.mark.parametrize("path, script, text", [
    ("/session/roles", dict(error="boom"), f"Could not fetch roles for user/role '{DEMO_USER}'"),
    ("/session/roles/a+b", dict(http_status=503), "Could not fetch roles for user/role 'a b'"),
], ids=["database error names the session user", "transport error names the decoded role"])
def test_role_failures(server, standin, path, script, text):
    cookie = login(server).cookie
    standin.script("get_all_effective_roles_for_user", times=1, **script)
    answer = get(server, path, cookie)
    assert (answer.status, answer.text, answer.headers["Content-Type"]) == (404, text, TEXT_TYPE)


def test_a_role_that_does_not_decode_is_refused_before_any_call(server, standin):
    cookie = login(server).cookie
    standin.clear_calls()
    assert get(server, "/session/roles/50%zz", cookie).status == 400  # refused with the request line
    assert standin.calls("get_all_effective_roles_for_user") == []


def test_roles_reply_without_a_list_answers_null(server, standin):
    cookie = login(server).cookie
    standin.script("get_all_effective_roles_for_user", times=1, empty=True)
    assert get(server, "/session/roles", cookie).body == b"null\n"


def test_roles_need_the_auth_cookie(server):
    assert get(server, "/session/roles").status == 401


# ---- privileges -------------------------------------------------------------------------------------------------

def test_session_privileges_make_three_calls_in_order(server, standin):
    standin.add_user("alice", "alice-secret")
    standin.add_privilege(privilege("sales board", 3, "alice", [True, False]))
    standin.add_privilege(privilege("velmar", 1, "alice", []))
    standin.add_privilege(privilege("trips", 2, "alice", [True]))
    standin.add_privilege(privilege("odd", 2, "alice", None))
    cookie = login(server, user="alice", password="alice-secret").cookie
    standin.clear_calls()

    answer = get(server, "/session/privileges", cookie)
    assert answer.status == 200, answer.text
    body = answer.json()
    assert list(body) == ["dashboard", "viewSQLEditor", "dataSource"]
    assert body["dashboard"] == [{"objectName": "sales board", "objectType": "DashboardDBObjectType",
                                  "privs": [True, False], "grantee": "alice",
                                  "privilegeObjectType": "DashboardDBObjectType", "objectId": 7}]
    assert body["viewSQLEditor"] is True
    assert [(o["objectName"], o["privs"]) for o in body["dataSource"]] == [("trips", [True]), ("odd", None)]

    session = session_of(standin, "alice")
    calls = [(c["method"], c["seqid"], c["args"]) for c in standin.calls()]
    union = {"database_permissions_": {"create_": False, "delete_": False, "view_sql_editor_": True, "access_": False}}
    assert calls == [
        ("get_db_object_privs", 1, {"session": session, "objectName": "", "type": 3}),
        ("has_object_privilege", 2, {"session": session, "granteeName": "alice", "ObjectName": "velmar",
                                     "objectType": 1, "permissions": union}),
        ("get_db_object_privs", 3, {"session": session, "objectName": "", "type": 2}),
    ]


def test_session_privileges_stop_at_the_first_failure(server, standin):
    cookie = login(server).cookie
    standin.clear_calls()
    standin.script("has_object_privilege", times=1, error="no such database")
    answer = get(server, "/session/privileges", cookie)
    assert (answer.status, answer.text) == (404, "Could not fetch roles for dbName 'velmar'")
    assert [c["method"] for c in standin.calls()] == ["get_db_object_privs", "has_object_privilege"]


def test_session_privileges_of_a_database_without_a_session_and_missing_lists(server, standin):
    standin.add_database("other")
    cookie = login(server).cookie
    standin.clear_calls()
    answer = get(server, "/session/privileges/other", cookie)
    assert (answer.status, answer.body) == (404, b"")
    assert standin.calls() == []

    standin.script("get_db_object_privs", times=2, empty=True)
    assert get(server, "/session/privileges/velmar", cookie).json() == {
        "dashboard": None, "viewSQLEditor": True, "dataSource": None}


def test_table_privileges_pass_the_name_as_routed(server, standin):
    standin.add_privilege(privilege("my%20table", 2, DEMO_USER, [True]))
    standin.add_privilege({**privilege("my%20table", 2, DEMO_USER, [False]), "objectType": 9})
    cookie = login(server).cookie
    standin.clear_calls()
    answer = get(server, "/session/privileges/table/my%20table", cookie)
    assert answer.status == 200
    assert [(o["objectType"], o["privs"]) for o in answer.json()] == [("TableDBObjectType", [True]),
                                                                     ("<UNSET>", [False])]
    [seen] = standin.calls("get_db_object_privs")
    assert seen["args"]["objectName"] == "my%20table" and seen["args"]["type"] == 2

    standin.script("get_db_object_privs", times=1, error="denied")
    answer = get(server, "/session/privileges/table/my%20table", cookie)
    assert (answer.status, answer.text) == (404, "Could not fetch privileges for table 'my%20table'")


# ---- version ----------------------------------------------------------------------------------------------------

def test_version_text_with_and_without_the_front_end_file(standin, key, tmp_path):
    frontend = tmp_path / "frontend"
    frontend.mkdir()
    with start_server("--frontend", str(frontend), standin=standin, key=key) as server:
        without = get(server, "/version.txt")
        assert without.status == 200 and without.headers["Content-Type"] == TEXT_TYPE
        assert re.fullmatch(r"VelmarDB:\n7\.2\.1-standin\n\nWeb Server:\n\S*", without.text), without.text
        commit = without.text.rsplit("\n", 1)[1]

        (frontend / "version.txt").write_bytes(b"4.2\n")  # read afresh for every request
        assert get(server, "/version.txt").text == f"VelmarDB:\n7.2.1-standin\n\nSorvane:\n4.2\n\n\nWeb Server:\n{commit}"

        standin.script("get_version", times=1, error="down")
        failed = get(server, "/version.txt")
        assert failed.status == 500
        assert failed.json() == {"message": "Could not get VelmarDB version: TDBException({ErrorMsg:down})"}


# ---- query interrupt --------------------------------------------------------------------------------------------

@pytest.mark.parametrize("query, interrupt", [
    ("", "own"), ("?session-id=", "own"), (f"?session-id={SUBSTITUTE}", "own"), ("?session-id=abc123", "abc123"),
], ids=["absent", "empty", "placeholder", "named"])
def test_interrupt_sends_the_own_session_first(server, standin, query, interrupt):
    cookie = login(server).cookie
    own = session_of(standin, DEMO_USER)
    answer = get(server, "/thrift/interrupt" + query, cookie)
    assert (answer.status, answer.body) == (200, b"")
    [seen] = standin.calls("interrupt")
    assert seen["args"] == {"query_session": own, "interrupt_session": own if interrupt == "own" else interrupt}


def test_interrupt_failures(server, standin):
    assert get(server, "/thrift/interrupt").status == 401
    cookie = login(server).cookie
    standin.script("interrupt", times=1, error="no query")
    answer = get(server, "/thrift/interrupt", cookie)
    assert (answer.status, answer.text) == (500, "Could not send interrupt")


def test_interrupt_switched_off_sends_nothing(standin, key, tmp_path):
    config = tmp_path / "velmar.toml"
    config.write_text("enable-runtime-query-interrupt = false\nenable-non-kernel-time-query-interrupt = false\n")
    with start_server("--config", str(config), standin=standin, key=key) as server:
        cookie = login(server).cookie
        answer = get(server, "/thrift/interrupt", cookie)
        assert (answer.status, answer.text) == (500, "Could not send interrupt")
        assert standin.calls("interrupt") == []


# ---- logs -------------------------------------------------------------------------------------------------------

def write_database_log(server, name, data):
    folder = os.path.join(server.workdir, "data", "log")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def test_logs_only_for_a_superuser(server, standin):
    write_database_log(server, "velmardb.ERROR", b"E1216 first\nE1216 second \xff\n")
    standin.add_user("bob", "bob-secret")
    assert get(server, "/logs/error").status == 401

    admin = login(server).cookie
    answer = get(server, "/logs/error", admin)
    assert (answer.status, answer.body, answer.headers["Content-Type"]) == (
        200, b"E1216 first\nE1216 second \xff\n", TEXT_TYPE)
    assert b"/session/create" in get(server, "/logs/access", admin).body
    assert (get(server, "/logs/info", admin).status, get(server, "/logs/info", admin).body) == (404, b"")

    bob = login(server, user="bob", password="bob-secret").cookie
    assert (get(server, "/logs/error", bob).status, get(server, "/logs/error", bob).body) == (404, b"")
    standin.script("get_session_info", times=1, error="gone")
    assert get(server, "/logs/error", admin).status == 404


def test_logs_in_development_mode_need_no_login(standin, key):
    with start_server("--development", standin=standin, key=key) as server:
        write_database_log(server, "velmardb.WARNING", b"W careful\n")
        answer = get(server, "/logs/warning")
        assert (answer.status, answer.body) == (200, b"W careful\n")
        assert standin.calls("get_session_info") == []


def test_logs_routes_absent_when_browser_logs_are_off(standin, key):
    with start_server("--enable-browser-logs=false", standin=standin, key=key) as server:
        cookie = login(server).cookie
        # An unknown GET path: the index page's answer, not the access log.
        assert b"/session/create" not in get(server, "/logs/access", cookie).body
