"""The server as a real browser sees it: headless Chromium against the built binary."""
import functools
import http.server
import os
import tempfile
import threading

import pytest

from browser import browser, page_fetch  # noqa: F401
from harness import Server
from jwt_key_fixture import key  # noqa: F401


def make_workdir():
    workdir = tempfile.mkdtemp(prefix="sorvane-browser-")
    front = os.path.join(workdir, "frontend")
    os.makedirs(front)
    with open(os.path.join(front, "index.html"), "w") as f:
        f.write('<html><head></head><body class="x">front</body></html>')
    return workdir


@pytest.fixture(scope="module")
def other_site():
    """A page of another origin: a plain Python web server on its own loopback port."""
    folder = tempfile.mkdtemp(prefix="sorvane-other-site-")
    with open(os.path.join(folder, "page.html"), "w") as f:
        f.write("<html><body>another site</body></html>")

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
    thread = threading.Thread(target=site.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{site.server_address[1]}"
    finally:
        site.shutdown()
        site.server_close()


@pytest.mark.parametrize("mode,readable", [
    ("default", True),
    ("ultra-secure, another origin allowed", False),
    ("ultra-secure, this page's origin allowed", True),
])
def test_a_page_of_another_origin_reads_a_credentialed_answer_only_when_allowed(browser, other_site, key,  # noqa: F811
                                                                                 mode, readable):
    args = {
        "default": [],
        "ultra-secure, another origin allowed": ["--ultra-secure-mode", "--secure-acao-uri=https://app.example.com"],
        "ultra-secure, this page's origin allowed": ["--ultra-secure-mode", f"--secure-acao-uri={other_site}"],
    }[mode]
    with Server(args=["--jwt-key-file", key[1], *args], workdir=make_workdir()) as server:
        browser.get(other_site + "/page.html")
        result = page_fetch(browser, server.url + "/health", credentials="include")
    if readable:
        assert result.get("status") == 200, result
        assert "error" not in result
    else:
        assert "error" in result, result


def test_a_deep_link_gets_the_index_page_with_its_configuration(browser, key):  # noqa: F811
    with Server(args=["--jwt-key-file", key[1]], workdir=make_workdir()) as server:
        browser.get(server.url + "/mydb/dashboards/1")
        app_config, db_config, metrics_config, body_class = browser.execute_script(
            "return [window.APP_CONFIG, window.DB_CONFIG, window.METRICS_CONFIG, document.body.className]")
    assert body_class == "x"
    assert isinstance(app_config, list)  # the servers list
    assert db_config == []
    assert metrics_config == {"intercomKey": "", "pendoKey": "", "posthogKey": ""}
