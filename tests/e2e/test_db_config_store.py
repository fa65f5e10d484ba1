"""The per-database front-end settings under "/configuration/db", through the built server and the stand-in."""
import json
import os

from server_client import login, request, start_server


def store_file(workdir):
    return os.path.join(workdir, "data", "sorvane_db_config.json")


def page(server, db):
    return f"http://127.0.0.1:{server.port}/{db}/dashboards"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def test_superuser_stores_and_reads_back(standin, key, workdir):
    with start_server(standin=standin, key=key, workdir=workdir) as server:
        cookie = login(server).cookie
        empty = request(server, "GET", "/configuration/db", cookie=cookie)
        assert (empty.status, empty.body) == (400, b"{}")
        assert empty.headers["Content-Type"] == "application/json; charset=UTF-8"
        assert not os.path.exists(store_file(workdir))

        posted = b'{"theme": "dark",  "zoom": 1.50}'
        created = request(server, "POST", "/configuration/db", body=posted, cookie=cookie)
        assert (created.status, created.body) == (201, b"")
        assert read(store_file(workdir)) == b'[\n  {\n    "velmar": {\n      "theme": "dark",\n      "zoom": 1.5\n    }\n  }\n]'
        assert os.stat(store_file(workdir)).st_mode & 0o777 == 0o666 & ~current_umask()

        answer = request(server, "GET", "/configuration/db", cookie=cookie)
        assert (answer.status, answer.body) == (200, posted)
        assert answer.headers["Content-Type"] == "application/json; charset=UTF-8"
        # Settings of another database are not this one's.
        standin.add_database("sales")
        other = login(server, db="sales").cookie
        assert request(server, "GET", "/configuration/db", cookie=other).status == 400
        # Without a login the guard answers.
        assert request(server, "POST", "/configuration/db", body=b"{}").status == 401
        assert [os.path.basename(p) for p in os.listdir(os.path.dirname(store_file(workdir)))
                if p.startswith("sorvane_db_config")] == ["sorvane_db_config.json"]


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_only_superusers_and_holders_of_the_role_may_store(standin, key, workdir):
    standin.add_user("bob", "pw-bob")
    standin.add_user("carol", "pw-carol")
    standin.grant_role("carol", "sorvane_db_config")
    standin.grant_role("bob", "some_other_role")
    with start_server(standin=standin, key=key, workdir=workdir) as server:
        bob = login(server, user="bob", password="pw-bob").cookie
        refused = request(server, "POST", "/configuration/db", body=b'{"a": 1}', cookie=bob)
        assert (refused.status, refused.body) == (401, b"")
        assert request(server, "GET", "/configuration/db", cookie=bob).status == 400
        assert not os.path.exists(store_file(workdir))

        carol = login(server, user="carol", password="pw-carol").cookie
        assert request(server, "POST", "/configuration/db", body=b'{"a": 1}', cookie=carol).status == 201
        assert request(server, "GET", "/configuration/db", cookie=bob).body == b'{"a": 1}'
    calls = standin.calls("get_all_effective_roles_for_user")
    assert [c["args"]["userName"] for c in calls] == ["bob", "carol"]


def test_database_failures_are_answered_500(standin, key, workdir):
    cases = [
        ("get_session_info", "POST", b""),
        ("get_session_info", "GET", b"{}"),
        ("get_all_effective_roles_for_user", "POST", b""),
    ]
    with start_server(standin=standin, key=key, workdir=workdir) as server:
        cookie = login(server).cookie
        for operation, method, body in cases:
            standin.script(operation, times=1, error="unavailable")
            answer = request(server, method, "/configuration/db", body=b"{}" if method == "POST" else None,
                             cookie=cookie)
            assert (answer.status, answer.body) == (500, body), (operation, method)
        assert not os.path.exists(store_file(workdir))


def test_refused_updates_leave_store_and_file_as_they_were(standin, key, workdir):
    with start_server(standin=standin, key=key, workdir=workdir) as server:
        cookie = login(server).cookie
        assert request(server, "POST", "/configuration/db", body=b'{"kept": true}', cookie=cookie).status == 201
        before = read(store_file(workdir))
        for body in (b"[1, 2]", b'"text"', b"not json", b"", b"[" * 100000):
            answer = request(server, "POST", "/configuration/db", body=body, cookie=cookie)
            assert (answer.status, answer.body) == (422, b""), body[:10]
        assert request(server, "GET", "/configuration/db", cookie=cookie).body == b'{"kept": true}'
        assert read(store_file(workdir)) == before

        # The data folder cannot be written (it is away for a moment): 422, the file untouched.
        data = os.path.join(workdir, "data")
        os.rename(data, data + ".away")
        try:
            answer = request(server, "POST", "/configuration/db", body=b'{"new": 1}', cookie=cookie)
        finally:
            os.rename(data + ".away", data)
        assert answer.status == 422
        assert read(store_file(workdir)) == before
        assert request(server, "GET", "/configuration/db", cookie=cookie).body == b'{"kept": true}'


def test_bad_element_at_start_blocks_updates_until_replaced(standin, key, workdir):
    standin.add_database("db2")
    with open(store_file(workdir), "w") as f:
        f.write('[{"db2": "not an object"}, {"velmar": {"a": 1}}]')
    with start_server(standin=standin, key=key, workdir=workdir) as server:
        velmar = login(server).cookie
        db2 = login(server, db="db2").cookie
        assert request(server, "GET", "/configuration/db", cookie=db2).body == b'"not an object"'
        assert request(server, "POST", "/configuration/db", body=b'{"b": 2}', cookie=velmar).status == 422
        assert request(server, "GET", "/configuration/db", cookie=velmar).body == b'{"a":1}'

        assert request(server, "POST", "/configuration/db", body=b'{"fixed": 1}', cookie=db2).status == 201
        assert request(server, "POST", "/configuration/db", body=b'{"b": 2}', cookie=velmar).status == 201
        assert json.loads(read(store_file(workdir))) in (
            [{"db2": {"fixed": 1}}, {"velmar": {"b": 2}}], [{"velmar": {"b": 2}}, {"db2": {"fixed": 1}}])


def test_unreadable_file_at_start_is_logged_and_replaced_by_the_next_update(standin, key, workdir):
    with open(store_file(workdir), "w") as f:
        f.write("[{")
    with start_server(standin=standin, key=key, workdir=workdir) as server:
        cookie = login(server).cookie
        assert request(server, "GET", "/configuration/db", cookie=cookie).status == 400
        assert request(server, "POST", "/configuration/db", body=b'{"a": 1}', cookie=cookie).status == 201
        assert json.loads(read(store_file(workdir))) == [{"velmar": {"a": 1}}]
        server.stop()
        with open(os.path.join(workdir, "data", "log", "velmar_web_server.ALL")) as f:
            assert "Error reading Sorvane DB configuration persistence, only temporal persistence available" in f.read()


def test_restart_answers_the_compact_form(standin, key, workdir):
    standin.add_database("db2")
    server = start_server(standin=standin, key=key, workdir=workdir)
    try:
        assert request(server, "POST", "/configuration/db", body=b'{ "z": 1.0, "a": [1, {"y": "t"}] }',
                       cookie=login(server).cookie).status == 201
        assert request(server, "POST", "/configuration/db", body=b'{"n": 2}',
                       cookie=login(server, db="db2").cookie).status == 201
        server.stop()
        server = start_server(standin=standin, key=key, workdir=workdir)
        assert request(server, "GET", "/configuration/db",
                       cookie=login(server).cookie).body == b'{"a":[1,{"y":"t"}],"z":1}'
        assert request(server, "GET", "/configuration/db", cookie=login(server, db="db2").cookie).body == b'{"n":2}'
    finally:
        server.close()
