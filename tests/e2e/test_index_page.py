"""The index page, the not-found answer and the data catalog's files, through the built server."""
import json

import pytest

from server_client import login, open_token, request, start_server

INDEX = '<!doctype html>\n<html>\n<head><title>Sorvane</title></head>\n<body class="app">\n<div id="root"></div>\n</body>\n</html>\n'
EMPTY_METRICS = '{\n  "intercomKey": "",\n  "pendoKey": "",\n  "posthogKey": ""\n}'


# The generated one-entry servers list (no servers file in the test's front-end folder).
GENERATED_SERVERS = '[\n  {\n    "username": "admin",\n    "password": "",\n    "database": "velmarai",\n    "master": true\n  }\n]'


def script_block(servers=GENERATED_SERVERS, db_config="[]", metrics=EMPTY_METRICS):
    return (f"\n\t<script>\n\t\twindow.APP_CONFIG = {servers}\n\t\twindow.DB_CONFIG = {db_config}\n"
            f"\t\twindow.METRICS_CONFIG = {metrics}\n\t</script>\n")


def page_with(**declarations):
    return INDEX.replace('<body class="app">', '<body class="app">' + script_block(**declarations))


def front_end(index=INDEX):
    """A script and `index` as the index page (no index page when None)."""
    return {"app.js": "console.log(1)", **({"index.html": index} if index is not None else {})}


@pytest.fixture
def server(standin, key):
    with start_server(standin=standin, key=key, frontend=front_end()) as running:
        yield running


def expires(answer):
    return [a for a in answer.cookies["zum"]["attributes"] if a.startswith("Expires=")]


def test_the_page_carries_the_three_declarations(server):
    for path in ["/", "/index.html", "/no/such/file.js", "/docs/none.html", "/mydb/dashboards/12"]:
        answer = request(server, "GET", path)
        assert answer.status == 200, path
        assert answer.headers["Content-Type"] == "text/html; charset=UTF-8"
        assert answer.text == page_with(), path
    assert request(server, "GET", "/app.js").text == "console.log(1)"


@pytest.mark.parametrize("index,expected", [
    ("<html><body><p>bare</p></body></html>", "<html><body><p>bare</p></body></html>"),
    ("", ""),
    ('<BODY class="x"><body a="1"><body b="2">', '<BODY class="x"><body a="1">' + script_block() + '<body b="2">' + script_block()),
])
def test_pages_without_or_with_several_body_tags(standin, index, expected):
    with start_server(standin=standin, frontend=front_end(index)) as server:
        answer = request(server, "GET", "/")
        assert (answer.status, answer.text) == (200, expected)


def test_metrics_keys_follow_their_switches(standin):
    switches = ["--enable-pendo-metrics", "--pendo-key", "pk", "--enable-posthog-metrics", "--posthog-key", "</script>",
                "--intercom-key", "unused"]
    with start_server(*switches, standin=standin, frontend=front_end()) as server:
        answer = request(server, "GET", "/")
    metrics = '{\n  "intercomKey": "",\n  "pendoKey": "pk",\n  "posthogKey": "\\u003c/script\\u003e"\n}'
    assert (answer.status, answer.text) == (200, page_with(metrics=metrics))
    assert answer.text.count("</script>") == 1


def test_an_index_file_that_fails_gives_json_500(standin):
    cases = [(None, "Could not read index.html for rendering"),
             ('<body class="a">{{.AppConfigDeclaration', "Could not parse index.html template: "),
             ("<p>{{.Unknown}}</p>", "Could not render index template: ")]
    for index, logged in cases:
        with start_server("--verbose", standin=standin, frontend=front_end(index)) as server:
            for path in ["/", "/index.html", "/mydb/dashboards"]:
                answer = request(server, "GET", path)
                assert answer.status == 500, (index, path)
                assert answer.headers["Content-Type"] == "application/json; charset=UTF-8"
                assert answer.json() == {"message": "Internal Server Error"}
            _, out, err = server.stop()
        assert "Could not render index request body: " in out
        assert logged in out and "PANIC" not in out


def test_an_action_outside_the_block_is_escaped(standin):
    index = "<title>{{.DBConfigDeclaration}}</title><body >"
    with start_server(standin=standin, frontend=front_end(index)) as server:
        text = request(server, "GET", "/").text
    assert text.startswith("<title>window.DB_CONFIG = []</title><body >\n\t<script>")


def test_errors_other_than_not_found_stay_json(server):
    cases = [("POST", "/somewhere", 405, b'{"message":"Method Not Allowed"}\n'),
             ("DELETE", "/", 405, b'{"message":"Method Not Allowed"}\n'),
             ("HEAD", "/", 405, b""),
             ("HEAD", "/mydb/dashboards", 405, b"")]
    for method, path, status, body in cases:
        answer = request(server, method, path)
        assert (answer.status, answer.body) == (status, body), (method, path)


def test_deep_link_without_a_cookie_or_with_a_live_session_is_served_straight(server, standin):
    assert request(server, "GET", "/velmar/dashboards/12").text == page_with()

    cookie = login(server).cookie
    standin.clear_calls()
    answer = request(server, "GET", "/velmar/dashboards/12", cookie=cookie)
    assert (answer.status, answer.text) == (200, page_with())
    assert "zum" not in answer.cookies
    assert standin.calls("clone_session") == []


def test_deep_link_into_another_database_exchanges_the_session(server, standin, key):
    standin.add_database("sales")
    first = login(server).answer
    before = open_token(first.cookies["zum"]["value"], key[0])
    for path in ["/sales/dashboards/12", "/sales"]:
        answer = request(server, "GET", path, cookie="zum=" + first.cookies["zum"]["value"])
        assert (answer.status, answer.text) == (200, page_with()), path
        assert expires(answer) == expires(first)
        claims = open_token(answer.cookies["zum"]["value"], key[0])
        assert sorted(claims["sessionsInfoMap"]) == ["sales", "velmar"]
        assert claims["MaxExpiry"] == before["MaxExpiry"]
        new_session = claims["sessionsInfoMap"]["sales"]["sessionId"]
        assert new_session in standin.sessions()
        assert new_session != before["sessionsInfoMap"]["velmar"]["sessionId"]
    assert len(standin.calls("clone_session")) == 2
    assert [c["args"] for c in standin.calls("switch_database")][0]["dbname"] == "sales"


def test_deep_link_that_cannot_be_exchanged(server, standin):
    cookie = login(server).cookie
    answer = request(server, "GET", "/secretdb/dashboards", cookie=cookie)
    assert (answer.status, answer.headers["Location"], answer.body) == (303, "/", b"")
    assert standin.calls("clone_session") == []

    standin.add_database("sales")
    standin.script("clone_session", times=1, error="Session not valid.")
    answer = request(server, "GET", "/sales/dashboards", cookie=cookie)
    assert (answer.status, answer.body) == (500, b"")
    assert "zum" not in answer.cookies


def test_data_catalog_when_off_is_404_without_body(server):
    for path in ["/data-catalog/manifest.json", "/data-catalog/a/b"]:
        answer = request(server, "GET", path)
        assert (answer.status, answer.body) == (404, b""), path


def test_data_catalog_files_and_their_cache_header(tmp_path, standin):
    catalog = tmp_path / "catalog"
    catalog.mkdir()
    (catalog / "manifest.json").write_text(json.dumps({"files": []}))
    (catalog / "data.csv").write_text("a,b\n")
    with start_server("--data-catalog", str(catalog), standin=standin, frontend=front_end()) as server:
        cases = [("/data-catalog/manifest.json", "no-cache, no-store, must-revalidate", '{"files": []}'),
                 ("/data-catalog/manifest.json?v=2", "max-age=31536000", '{"files": []}'),
                 ("/data-catalog/data.csv", "max-age=31536000", "a,b\n")]
        for path, cache, body in cases:
            answer = request(server, "GET", path)
            assert (answer.status, answer.headers["Cache-Control"], answer.text) == (200, cache, body), path
        # A file the catalog does not hold ends in not-found: the index page.
        missing = request(server, "GET", "/data-catalog/missing.csv")
        assert (missing.status, missing.text) == (200, page_with())
