"""The server as a real browser sees it: headless Chromium against the built binary."""
import functools
import http.server
import os
import shutil
import tempfile

import pytest
from standin import DEFAULT_DATABASE, DEMO_PASSWORD, DEMO_USER, load_generated_code

from browser import page_fetch
from harness import LocalSite
from server_client import SUBSTITUTE, start_server

FRONT_END = {"index.html": '<html><head></head><body class="x">front</body></html>'}


@pytest.fixture(scope="module")
def other_site():
    """A page of another origin: a plain Python web server on its own loopback port."""
    folder = tempfile.mkdtemp(prefix="sorvane-other-site-")
    with open(os.path.join(folder, "page.html"), "w") as f:
        f.write("<html><body>another site</body></html>")

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    site = LocalSite(functools.partial(Quiet, directory=folder))
    try:
        yield site.url
    finally:
        site.close()
        shutil.rmtree(folder, ignore_errors=True)


@pytest.mark.parametrize("mode,readable", [
    ("default", True),
    ("ultra-secure, another origin allowed", False),
    ("ultra-secure, this page's origin allowed", True),
])
def test_a_page_of_another_origin_reads_a_credentialed_answer_only_when_allowed(browser, other_site, key, mode,
                                                                                 readable):
    args = {
        "default": [],
        "ultra-secure, another origin allowed": ["--ultra-secure-mode", "--secure-acao-uri=https://app.example.com"],
        "ultra-secure, this page's origin allowed": ["--ultra-secure-mode", f"--secure-acao-uri={other_site}"],
    }[mode]
    with start_server(*args, key=key, frontend=FRONT_END) as server:
        browser.get(other_site + "/page.html")
        result = page_fetch(browser, server.url + "/health", credentials="include")
    if readable:
        assert result.get("status") == 200, result
        assert "error" not in result
    else:
        assert "error" in result, result


def thrift_json_call(name, **args):
    """A call message in the JSON Thrift protocol, made by the stand-in's generated Python code."""
    from thrift.protocol import TJSONProtocol
    from thrift.Thrift import TMessageType
    from thrift.transport import TTransport
    service, _ = load_generated_code()
    buffer = TTransport.TMemoryBuffer()
    protocol = TJSONProtocol.TJSONProtocol(buffer)
    protocol.writeMessageBegin(name, TMessageType.CALL, 1)
    getattr(service, f"{name}_args")(**args).write(protocol)
    protocol.writeMessageEnd()
    return buffer.getvalue().decode()


# Logs in through the session route, then makes a Thrift call, both with the browser's own cookie handling.
LOGIN_AND_CALL = """
const [login, call, done] = arguments;
(async () => {
  const created = await fetch("/session/create", {method: "POST", credentials: "include",
      headers: {"Content-Type": "application/json"}, body: JSON.stringify(login)});
  const answer = await fetch("/", {method: "POST", credentials: "include",
      headers: {"Content-Type": "application/vnd.apache.thrift.json"}, body: call});
  done({login: created.status, status: answer.status, body: await answer.text(), cookies: document.cookie});
})().catch((error) => done({error: String(error)}));
"""


def test_a_page_of_the_server_calls_the_database_with_the_session_kept_in_its_cookie(browser, standin, key):
    front_end = {**FRONT_END, f"{DEFAULT_DATABASE}/app.html": "<html><body>application</body></html>"}
    with start_server(standin=standin, key=key, frontend=front_end) as server:
        browser.get(f"{server.url}/{DEFAULT_DATABASE}/app.html")  # the Referer names the database
        call = thrift_json_call("sql_execute", session=SUBSTITUTE, query="SELECT 1", column_format=True,
                                nonce="", first_n=-1, at_most_n=-1)
        login = {"username": DEMO_USER, "password": DEMO_PASSWORD, "dbName": DEFAULT_DATABASE}
        result = browser.execute_async_script(LOGIN_AND_CALL, login, call)
    assert (result.get("login"), result.get("status")) == (201, 200), result
    [recorded] = standin.calls("sql_execute")
    real_sessions = set(standin.sessions())
    assert recorded["args"]["session"] in real_sessions
    assert recorded["args"]["query"] == "SELECT 1"
    for session in real_sessions:  # the real identifier never reaches the page
        assert session not in result["body"] and session not in result["cookies"]
    assert "zum=" not in result["cookies"]  # the auth cookie is HttpOnly


def test_a_deep_link_gets_the_index_page_with_its_configuration(browser, key):
    with start_server(key=key, frontend=FRONT_END) as server:
        browser.get(server.url + "/mydb/dashboards/1")
        app_config, db_config, metrics_config, body_class = browser.execute_script(
            "return [window.APP_CONFIG, window.DB_CONFIG, window.METRICS_CONFIG, document.body.className]")
    assert body_class == "x"
    assert isinstance(app_config, list)  # the servers list
    assert db_config == []
    assert metrics_config == {"intercomKey": "", "pendoKey": "", "posthogKey": ""}
