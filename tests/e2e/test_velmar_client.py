"""The server's database service client against the stand-in service, over real loopback sockets."""
import json
import os
import re
import subprocess
import time

import pytest

from harness import BUILD_DIR

TOOL = os.path.join(BUILD_DIR, "velmar_call_tool")


def call(service, *command, json_protocol=False, timeout_ms=None):
    """Runs the command through the client; gives one dict per call ({"value"} or {"error", "text"})."""
    args = [TOOL]
    if json_protocol:
        args.append("--json")
    if timeout_ms is not None:
        args += ["--timeout-ms", str(timeout_ms)]
    args += [service.binary_url, service.json_url, *command]
    out = subprocess.run(args, capture_output=True, timeout=60)
    assert out.returncode == 0, out.stderr.decode()
    return [json.loads(line) for line in out.stdout.decode().splitlines()]


@pytest.mark.parametrize("json_protocol", [False, True], ids=["binary", "json"])
def test_session_operations_in_both_protocols(standin, json_protocol):
    protocol = "json" if json_protocol else "binary"
    [login] = call(standin, "connect", "admin", "demo-password", "", json_protocol=json_protocol)
    session = login["value"]
    assert re.fullmatch("[0-9a-f]{32}", session)
    [info] = call(standin, "session_info", session, json_protocol=json_protocol)
    assert info["value"] == {"user": "admin", "database": "velmar", "start_time": info["value"]["start_time"],
                             "is_super": True}
    standin.add_database("second")
    [clone] = call(standin, "clone", session, json_protocol=json_protocol)
    assert call(standin, "switch", clone["value"], "second", json_protocol=json_protocol) == [{"value": True}]
    [databases] = call(standin, "databases", clone["value"], json_protocol=json_protocol)
    assert [d["db_name"] for d in databases["value"]] == ["velmar", "second"]
    assert call(standin, "version", json_protocol=json_protocol) == [{"value": "7.2.1-standin"}]
    assert call(standin, "disconnect", clone["value"], json_protocol=json_protocol) == [{"value": True}]

    calls = standin.calls()
    assert {c["protocol"] for c in calls} == {protocol}
    assert {c["content_type"] for c in calls} == {"application/x-thrift"}
    assert {c["seqid"] for c in calls} == {1}  # every call above had a fresh client
    assert calls[0]["args"] == {"user": "admin", "passwd": "demo-password", "dbname": ""}


def test_calls_of_one_client_are_numbered_from_one(standin):
    assert call(standin, "three_versions") == [{"value": "7.2.1-standin"}] * 3
    assert [c["seqid"] for c in standin.calls("get_version")] == [1, 2, 3]


def test_database_exception_and_reply_checks(standin):
    assert call(standin, "connect", "admin", "wrong", "") == [
        {"error": "database", "text": "TDBException({ErrorMsg:Authentication failure})"}]
    cases = [
        (dict(seqid_offset=1), "application", "get_version: out of order sequence response"),
        (dict(method_name="get_users", seqid_offset=3), "application", "get_version: wrong method name"),
        (dict(message_type=4), "application", "get_version: invalid message type"),
        (dict(app_exception={"type": 6, "message": "internal"}), "application", "internal"),
        (dict(http_status=503), "transport", "HTTP Response code: 503"),
        (dict(reply="7", error="both"), "database", "TDBException({ErrorMsg:both})"),
    ]
    for action, kind, text in cases:
        standin.script("get_version", times=1, **action)
        assert call(standin, "version") == [{"error": kind, "text": text}], action


def test_reply_with_neither_field_gives_the_empty_value(standin):
    session = standin.new_session()
    for operation in ("connect", "clone_session", "get_session_info", "get_databases", "sql_execute"):
        standin.script(operation, times=1, empty=True)
    assert call(standin, "connect", "admin", "demo-password", "") == [{"value": ""}]
    assert call(standin, "clone", session) == [{"value": ""}]
    assert call(standin, "session_info", session) == [{"value": None}]
    assert call(standin, "databases", session) == [{"value": None}]  # no list, not an empty one
    assert call(standin, "sql", session, "SELECT 1") == [{"value": None}]


def test_deadline_covers_the_call(standin):
    standin.script("get_version", times=1, delay=3)
    started = time.monotonic()
    [result] = call(standin, "version", timeout_ms=300)
    assert result["error"] == "transport"
    assert time.monotonic() - started < 2.5


def test_sql_execute_sends_column_format_a_fresh_nonce_and_no_limits(standin):
    session = standin.new_session()
    results = call(standin, "sql", session, "SELECT 1", "SELECT 2")
    assert [r["value"]["success"] for r in results] == [True, True]
    sent = [c["args"] for c in standin.calls("sql_execute")]
    assert [a["query"] for a in sent] == ["SELECT 1", "SELECT 2"]
    for args in sent:
        assert args["session"] == session
        assert args["column_format"] is True
        assert args["first_n"] == -1 and args["at_most_n"] == -1
        assert re.fullmatch("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", args["nonce"])
    assert sent[0]["nonce"] != sent[1]["nonce"]
    assert [r["value"]["nonce"] for r in results] == [a["nonce"] for a in sent]
