"""The servers list at "/servers.json" and the custom-integration routes, through the built server."""
import json
import os
import time

from server_client import request, start_server

GENERATED = (b'[\n  {\n    "username": "admin",\n    "password": "pw-default",\n    "database": "velmarai",\n'
             b'    "master": true\n  }\n]')
NO_CACHE = "no-cache, no-store, must-revalidate"
SIX_METHODS = ["GET", "PUT", "POST", "DELETE", "OPTIONS", "PATCH"]
DEFAULT_PASSWORD = ["--servers-list-default-password", "pw-default"]  # the generated entry's password


def servers_file(workdir):
    return os.path.join(workdir, "frontend", "servers.json")


def write(path, content, mtime=None):
    with open(path, "w") as f:
        f.write(content)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


def servers(server, cookie=None):
    answer = request(server, "GET", "/servers.json", cookie=cookie)
    assert answer.status == 200, answer.text
    assert answer.headers["Cache-Control"] == NO_CACHE
    assert answer.headers["Content-Type"] == "application/json; charset=UTF-8"
    return answer.body


def cookie_of(answer):
    return "servers-json=" + answer.cookies["servers-json"]["value"]


def test_generated_list_until_a_usable_file_appears(key, workdir):
    with start_server(*DEFAULT_PASSWORD, key=key, workdir=workdir) as server:
        assert servers(server) == GENERATED
        write(servers_file(workdir), "{not json")
        assert servers(server) == GENERATED

        # A file copied in with a time older than the generated list is still served.
        write(servers_file(workdir), '[{"database": "older"}]', mtime=time.time() - 3600)
        assert servers(server) == b'[{"database": "older"}]'


def test_file_answered_as_stored_and_edits_picked_up(key, workdir):
    content = '[ {"username": "u", "SAMLurl": "", "b": 1, "a": [1.50, 2]} ]\n'
    write(servers_file(workdir), content, mtime=time.time() - 600)
    with start_server(*DEFAULT_PASSWORD, key=key, workdir=workdir) as server:
        assert servers(server) == content.encode()
        assert servers(server) == content.encode()

        write(servers_file(workdir), '[{"edited": true}]', mtime=time.time() - 300)
        assert servers(server) == b'[{"edited": true}]'
        # An older copy put back is served again too.
        write(servers_file(workdir), content, mtime=time.time() - 600)
        assert servers(server) == content.encode()

        os.remove(servers_file(workdir))
        assert servers(server) == GENERATED


def test_custom_integration_values_on_the_first_entry(key, workdir):
    write(servers_file(workdir), '[{"username": "file-user", "z": 1, "a": {"y": 2, "b": 3}}, {"username": "second"}]')
    with start_server(*DEFAULT_PASSWORD, "--custom-integration-auth", key=key, workdir=workdir) as server:
        # Without a cookie: same content, re-encoded with sorted members.
        plain = servers(server)
        assert plain == json.dumps([{"a": {"b": 3, "y": 2}, "username": "file-user", "z": 1},
                                    {"username": "second"}], indent=2).encode()

        stored = request(server, "GET", "/_internal/set-servers-json?username=ann&database=db2&role=admin")
        assert (stored.status, stored.body) == (200, b"")
        attributes = stored.cookies["servers-json"]["attributes"]
        assert "HttpOnly" in attributes and "Path=/" in attributes
        assert not any(a.startswith(("Expires", "Max-Age")) for a in attributes)
        assert b"ann" not in stored.cookies["servers-json"]["value"].encode()

        listed = json.loads(servers(server, cookie_of(stored)))
        assert listed == [{"a": {"b": 3, "y": 2}, "database": "db2", "username": "ann", "z": 1}, {"username": "second"}]


def test_set_and_clear_routes(key, workdir):
    with start_server(*DEFAULT_PASSWORD, "--custom-integration-auth", key=key, workdir=workdir) as server:
        first = request(server, "GET", "/_internal/set-servers-json?password=secret&database=")
        assert json.loads(servers(server, cookie_of(first)))[0] == {
            "database": "velmarai", "master": True, "password": "secret", "username": "admin"}

        # A form body adds to what the cookie holds; an empty value changes nothing.
        second = request(server, "POST", "/_internal/set-servers-json", body="loadDashboard=7&password=",
                         cookie=cookie_of(first), headers={"Content-Type": "application/x-www-form-urlencoded"})
        assert second.status == 200
        entry = json.loads(servers(server, cookie_of(second)))[0]
        assert (entry["password"], entry["loadDashboard"]) == ("secret", "7")

        # A cookie that does not decode counts as empty, and the set route replaces it.
        assert json.loads(servers(server, "servers-json=forged"))[0]["password"] == "pw-default"
        replaced = request(server, "GET", "/_internal/set-servers-json?username=x", cookie="servers-json=forged")
        assert replaced.status == 200
        assert json.loads(servers(server, cookie_of(replaced)))[0]["password"] == "pw-default"

        # Same-origin requests, so that OPTIONS reaches the route instead of being answered as a CORS preflight.
        same_origin = {"Origin": f"http://127.0.0.1:{server.port}"}
        for method in SIX_METHODS:
            cleared = request(server, method, "/_internal/clear-servers-json", headers=same_origin)
            assert (cleared.status, cleared.body) == (200, b""), method
            assert cleared.deleted("servers-json"), method
            assert request(server, method, "/_internal/set-servers-json", headers=same_origin).status == 200, method


def test_internal_routes_absent_without_custom_integration(key, workdir):
    with start_server(*DEFAULT_PASSWORD, key=key, workdir=workdir) as server:
        assert request(server, "POST", "/_internal/set-servers-json").status == 405
        # The cookie is not read: the list is served as it is.
        assert servers(server, "servers-json=anything") == GENERATED


def test_list_that_cannot_take_the_values_is_answered_500(key, workdir):
    write(servers_file(workdir), '"just a text"')
    with start_server(*DEFAULT_PASSWORD, "--custom-integration-auth", key=key, workdir=workdir) as server:
        answer = request(server, "GET", "/servers.json")
        assert (answer.status, answer.json()) == (500, {"message": "Internal Server Error"})
        server.stop()
        with open(os.path.join(workdir, "data", "log", "velmar_web_server.ALL")) as f:
            assert "Error processing servers.json: Could not parse JSON children" in f.read()


def test_query_login_on_the_index_page(key, workdir):
    write(os.path.join(workdir, "frontend", "index.html"), "<html></html>")
    with start_server(*DEFAULT_PASSWORD, "--custom-integration-auth", key=key, workdir=workdir) as server:
        first = request(server, "GET", "/?username=ann&password=&role=admin", cookie="zum=some-token")
        assert first.status == 200
        assert first.deleted("zum")
        assert first.cookies["kib"]["value"] == "logout-initiated"
        entry = json.loads(servers(server, cookie_of(first)))[0]
        assert (entry["username"], entry["password"]) == ("ann", "pw-default")
        assert "role" not in entry

        # A later query adds to the stored values; a GET without a query changes nothing.
        second = request(server, "GET", "/?database=db2", cookie=cookie_of(first))
        entry = json.loads(servers(server, cookie_of(second)))[0]
        assert (entry["username"], entry["database"]) == ("ann", "db2")
        assert request(server, "GET", "/", cookie=cookie_of(second)).cookies == {}
