"""Stored state against `kill -9`: the server is killed again and again while it writes the front-end settings
store, and each time the file holds one whole document, the old or a new one, which the next start serves.
A kill between a write's temporary file and its rename leaves that file behind; the next start removes it, so
none pile up. The servers list, which the server reads but never writes, is checked beside it: it must come
through whole."""
import json
import os
import random
import shutil
import signal
import tempfile
import threading
import time

import pytest

from server_client import login, request, start_server

ROUNDS = 12
PADDING = "x" * 400_000  # a write takes long enough to be caught in the middle
SERVERS_LIST = b'[\n  {\n    "username": "admin",\n    "database": "velmar",\n    "master": true\n  }\n]'


@pytest.fixture
def workdir():
    path = tempfile.mkdtemp(prefix="sorvane-crash-")
    os.makedirs(os.path.join(path, "data"))
    os.makedirs(os.path.join(path, "frontend"))
    with open(os.path.join(path, "frontend", "servers.json"), "wb") as f:
        f.write(SERVERS_LIST)
    yield path
    shutil.rmtree(path, ignore_errors=True)


def document(version):
    return {"version": version, "padding": PADDING}


def stored_version(workdir):
    """The version of the one document the store file holds (0 before the first write); fails on a torn or
    foreign file."""
    path = os.path.join(workdir, "data", "sorvane_db_config.json")
    if not os.path.exists(path):
        return 0
    with open(path, "rb") as f:
        stored = json.loads(f.read())
    assert len(stored) == 1 and list(stored[0]) == ["velmar"]
    settings = stored[0]["velmar"]
    assert settings == document(settings["version"])
    return settings["version"]


def leftover_temporary_files(workdir):
    return [name for name in os.listdir(os.path.join(workdir, "data")) if ".tmp-" in name]


def post(server, cookie, version):
    answer = request(server, "POST", "/configuration/db", body=json.dumps(document(version)), cookie=cookie)
    assert answer.status == 201, answer.text


def post_until_killed(server, cookie, first_version, sent):
    """Posts new versions one after the other until the server is gone; records each version it sent."""
    version = first_version
    while True:
        sent.append(version)
        try:
            post(server, cookie, version)
        except OSError:
            return
        version += 1


def test_store_and_servers_list_survive_kill_during_writes(standin, key, workdir):
    rng = random.Random(7)
    confirmed = 0  # the version that the store file holds
    for _ in range(ROUNDS):
        server = start_server(standin=standin, key=key, workdir=workdir)
        cookie = login(server).cookie
        assert leftover_temporary_files(workdir) == []
        if confirmed:
            answer = request(server, "GET", "/configuration/db", cookie=cookie)
            assert json.loads(answer.body) == document(confirmed)
        listed = request(server, "GET", "/servers.json")
        assert (listed.status, listed.body) == (200, SERVERS_LIST)

        # One whole write, timed, then more writes with the kill falling anywhere in one of them.
        started = time.monotonic()
        post(server, cookie, confirmed + 1)
        one_write = time.monotonic() - started
        sent = [confirmed + 1]
        poster = threading.Thread(target=post_until_killed, args=(server, cookie, confirmed + 2, sent))
        poster.start()
        time.sleep(rng.uniform(0, 2 * one_write))
        server.stop(sig=signal.SIGKILL)
        poster.join(timeout=30)
        assert not poster.is_alive()

        version = stored_version(workdir)
        assert version in sent, f"the store holds version {version}, not one of {sent}"
        confirmed = version
        with open(os.path.join(workdir, "frontend", "servers.json"), "rb") as f:
            assert f.read() == SERVERS_LIST

    # The window between a write's temporary file and its rename is short, so a kill seldom falls into it: one
    # such file is left here as a kill leaves it, beside a file of another name, which must stay.
    data = os.path.join(workdir, "data")
    for name in ("sorvane_db_config.json.tmp-0123456789ab", "sorvane_db_config.json.bak"):
        with open(os.path.join(data, name), "wb") as f:
            f.write(b"[{")
    server = start_server(standin=standin, key=key, workdir=workdir)
    try:
        assert leftover_temporary_files(workdir) == []
        assert os.path.exists(os.path.join(data, "sorvane_db_config.json.bak"))
        answer = request(server, "GET", "/configuration/db", cookie=login(server).cookie)
        assert json.loads(answer.body) == document(confirmed)
    finally:
        server.stop()
