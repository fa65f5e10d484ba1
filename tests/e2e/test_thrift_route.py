"""The Thrift route POST "/": the browser application's database calls through the built server to the stand-in."""
import base64
import datetime
import email.utils
import os
import re
import struct
import time

import pytest
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from thrift.Thrift import TMessageType, TType
from thrift.protocol import TBinaryProtocol, TJSONProtocol
from thrift.transport import TTransport
from standin import load_generated_code

from harness import held_port
from server_client import DEMO_PASSWORD, DEMO_USER, SUBSTITUTE, login, open_token, request, seal_token, start_server
from startup_support import all_log_lines, logfmt_message

BINARY_TYPE = "application/vnd.apache.thrift.binary"
JSON_TYPE = "application/vnd.apache.thrift.json"
FACTORIES = {"binary": TBinaryProtocol.TBinaryProtocolFactory(), "json": TJSONProtocol.TJSONProtocolFactory()}
CONTENT_TYPES = {"binary": BINARY_TYPE, "json": JSON_TYPE}
CREDENTIAL_KEY = b"0123456789abcdef0123456789abcdef"
SECURE_ORIGIN = "https://app.example.com"

service, ttypes = load_generated_code()


# ---- messages ------------------------------------------------------------------------------------------------

def message(protocol, method, write_arguments, seqid=11):
    buffer = TTransport.TMemoryBuffer()
    writer = FACTORIES[protocol].getProtocol(buffer)
    writer.writeMessageBegin(method, TMessageType.CALL, seqid)
    write_arguments(writer)
    writer.writeMessageEnd()
    return buffer.getvalue()


def encode(protocol, method, args):
    """A call of `method` with the argument record `args` of the generated code."""
    return message(protocol, method, args.write)


def raw_call(protocol, method, write_fields):
    """A call whose argument record holds what `write_fields` writes."""
    def write_arguments(writer):
        writer.writeStructBegin("args")
        write_fields(writer)
        writer.writeFieldStop()
        writer.writeStructEnd()
    return message(protocol, method, write_arguments)


def integer_session(writer):
    writer.writeFieldBegin("session", TType.I32, 1)
    writer.writeI32(5)
    writer.writeFieldEnd()


def decode_reply(protocol, method, body):
    reader = FACTORIES[protocol].getProtocol(TTransport.TMemoryBuffer(body))
    name, kind, seqid = reader.readMessageBegin()
    result = getattr(service, f"{method}_result")()
    result.read(reader)
    return name, kind, seqid, result


def pixel_args(session):
    """An operation whose arguments hold a nested record, a map of lists and an empty list."""
    return service.get_result_row_for_pixel_args(
        session=session, widget_id=-4611686018427387904, pixel=ttypes.TPixel(x=17, y=-3),
        table_col_names={"flights": ["dest", "origin", ""], "zips": [], "": ["x"]}, column_format=True,
        pixelRadius=2, nonce="nonce \u00e9\"\\")


def sql_args(session):
    return service.sql_execute_args(session=session, query="SELECT 1", column_format=False, nonce="n", first_n=-1,
                                    at_most_n=-1)


# ---- the server and the calls ---------------------------------------------------------------------------------

@pytest.fixture
def token_mode(standin, key):
    with start_server("--enable-legacy-auth=false", standin=standin, key=key) as running:
        yield running


@pytest.fixture
def legacy_mode(standin, key):
    with start_server(standin=standin, key=key) as running:
        yield running


def page(server, db="velmar"):
    return f"http://127.0.0.1:{server.port}/{db}/sql-editor"


def call(server, body, protocol="binary", cookie=None, referer=None, content_type=None, headers=None):
    all_headers = {"Content-Type": content_type or CONTENT_TYPES[protocol], **(headers or {})}
    return request(server, "POST", "/", body=body, cookie=cookie, referer=referer, headers=all_headers)


def recorded(standin, method):
    calls = standin.calls(method)
    assert len(calls) == 1, calls
    return calls[0]


def rfc3339(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def entry(db, sid, idle, maximum):
    return {"Username": DEMO_USER, "sessionId": sid, "IdleTimeout": rfc3339(idle), "MaxTimeout": rfc3339(maximum),
            "DBName": db}


def wait_for_log(server, pattern, timeout=5.0):
    """The process log's messages once one of them matches `pattern`."""
    end = time.time() + timeout
    while True:
        messages = [logfmt_message(line) for line in all_log_lines(server.workdir)]
        if any(re.fullmatch(pattern, m) for m in messages) or time.time() > end:
            return messages
        time.sleep(0.05)


def unix_seconds(rfc3339_text):
    return int(datetime.datetime.fromisoformat(rfc3339_text).timestamp())


# ---- session substitution ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("protocol", ["binary", "json"])
@pytest.mark.parametrize("mode", ["token", "legacy"])
def test_call_reaches_the_database_with_the_real_session_and_every_other_byte_unchanged(
        server_in, standin, key, protocol, mode):
    server = server_in(mode)
    token = login(server).token
    real_session = open_token(token, key[0])["sessionsInfoMap"]["velmar"]["sessionId"]
    standin.clear_calls()

    before = int(time.time())
    answer = call(server, encode(protocol, "get_result_row_for_pixel", pixel_args(SUBSTITUTE)), protocol,
                  cookie="zum=" + token, referer=page(server))
    after = int(time.time())
    assert answer.status == 200, answer.text
    name, kind, seqid, _ = decode_reply(protocol, "get_result_row_for_pixel", answer.body)
    assert (name, kind, seqid) == ("get_result_row_for_pixel", TMessageType.REPLY, 11)

    seen = recorded(standin, "get_result_row_for_pixel")
    assert seen["protocol"] == protocol
    assert base64.b64decode(seen["body"]) == encode(protocol, "get_result_row_for_pixel", pixel_args(real_session))

    # The session was bumped: a new cookie ending with the login, the idle deadline moved to now + 60 minutes.
    old_claims = open_token(token, key[0])
    cookie = answer.cookies["zum"]
    claims = open_token(cookie["value"], key[0])
    assert claims["MaxExpiry"] == old_claims["MaxExpiry"] and claims["exp"] == old_claims["MaxExpiry"]
    expires = [a for a in cookie["attributes"] if a.startswith("Expires=")][0][len("Expires="):]
    assert email.utils.parsedate_to_datetime(expires).timestamp() == old_claims["MaxExpiry"]
    idle = unix_seconds(claims["sessionsInfoMap"]["velmar"]["IdleTimeout"])
    assert before + 3600 <= idle <= after + 3600


@pytest.fixture
def server_in(standin, key):
    """Starts a server in token mode or legacy mode on demand."""
    servers = []

    def make(mode):
        extra = ["--enable-legacy-auth=false"] if mode == "token" else []
        servers.append(start_server(*extra, standin=standin, key=key))
        return servers[-1]

    yield make
    for server in servers:
        server.stop()


def test_token_mode_without_a_cookie_sends_invalid_session(token_mode, standin):
    for cookie in (None, "zum="):
        standin.clear_calls()
        answer = call(token_mode, encode("json", "sql_execute", sql_args(SUBSTITUTE)), "json", cookie=cookie)
        assert answer.status == 200
        assert recorded(standin, "sql_execute")["args"]["session"] == "INVALID_SESSION"
        assert decode_reply("json", "sql_execute", answer.body)[3].e.error_msg == "Session not valid."
        assert "zum" not in answer.cookies
    assert "Session does not exist for given DB context: " in wait_for_log(
        token_mode, "Session does not exist for given DB context: ")


def test_legacy_mode_passes_calls_without_the_cookie_byte_for_byte(legacy_mode, standin):
    session = standin.new_session()
    body = encode("binary", "sql_execute", sql_args(session)) + b"trailing bytes"
    answer = call(legacy_mode, body)
    assert answer.status == 200 and "zum" not in answer.cookies
    assert base64.b64decode(recorded(standin, "sql_execute")["body"]) == body
    assert decode_reply("binary", "sql_execute", answer.body)[3].success.nonce == "n"

    # With the cookie present, even empty, the call is rewritten.
    standin.clear_calls()
    call(legacy_mode, body, cookie="zum=")
    seen = recorded(standin, "sql_execute")
    assert base64.b64decode(seen["body"]) == encode("binary", "sql_execute", sql_args("INVALID_SESSION"))


def test_binary_calls_of_any_shape_reach_the_database_rewritten_alike(legacy_mode, standin):
    """A common binary call gets its session spliced in; one of another shape is rewritten value by value. Either way
    the database server gets the same call: the versioned form, each bool 0 or 1, nothing after the arguments."""
    received = encode("binary", "get_result_row_for_pixel", pixel_args("browser-session"))
    column_format = next(spec[0] for spec in service.get_result_row_for_pixel_args.thrift_spec
                         if spec and spec[2] == "column_format")
    flag = bytes([TType.BOOL]) + struct.pack(">h", column_format)
    assert received.count(flag + b"\x01") == 1
    buffer = TTransport.TMemoryBuffer()
    unversioned = TBinaryProtocol.TBinaryProtocol(buffer, strictWrite=False)
    unversioned.writeMessageBegin("get_result_row_for_pixel", TMessageType.CALL, 11)
    pixel_args("browser-session").write(unversioned)
    cases = {
        "common": received,
        "bytes after the arguments": received + b"\x00trailing bytes",
        "a bool written as 2": received.replace(flag + b"\x01", flag + b"\x02"),
        "the unversioned form": buffer.getvalue(),
    }
    for name, body in cases.items():
        standin.clear_calls()
        answer = call(legacy_mode, body, cookie="zum=")
        assert answer.status == 200, name
        seen = base64.b64decode(recorded(standin, "get_result_row_for_pixel")["body"])
        assert seen == encode("binary", "get_result_row_for_pixel", pixel_args("INVALID_SESSION")), name


def test_substitute_identifier_turns_token_mode_on_in_legacy_mode(legacy_mode, standin):
    call(legacy_mode, encode("binary", "sql_execute", sql_args(SUBSTITUTE)))
    assert recorded(standin, "sql_execute")["args"]["session"] == "INVALID_SESSION"


def test_device_parameters_get_an_empty_identifier_and_no_bump(server_in, standin, key):
    token_server = server_in("token")
    token = login(token_server).token
    standin.clear_calls()
    body = encode("json", "get_device_parameters", service.get_device_parameters_args(session=SUBSTITUTE))
    answer = call(token_server, body, "json", cookie="zum=" + token, referer=page(token_server))
    assert answer.status == 200 and "zum" not in answer.cookies
    assert recorded(standin, "get_device_parameters")["args"]["session"] == ""

    legacy_server = server_in("legacy")
    standin.clear_calls()
    body = encode("json", "get_device_parameters", service.get_device_parameters_args(session="browser-session"))
    call(legacy_server, body, "json")
    assert base64.b64decode(recorded(standin, "get_device_parameters")["body"]) == body


def test_connect_is_never_given_a_session(token_mode, standin):
    body = encode("binary", "connect", service.connect_args(user=DEMO_USER, passwd=DEMO_PASSWORD, dbname="velmar"))
    answer = call(token_mode, body, cookie="zum=")
    assert answer.status == 200 and "zum" not in answer.cookies
    assert base64.b64decode(recorded(standin, "connect")["body"]) == body
    assert decode_reply("binary", "connect", answer.body)[3].success in standin.sessions()


def test_expired_session_gets_an_empty_identifier_and_no_cookie(token_mode, standin, key):
    now = int(time.time())
    sealed = seal_token({"username": DEMO_USER, "MaxExpiry": now + 3600, "exp": now + 3600,
                         "sessionsInfoMap": {"velmar": entry("velmar", "old-session", now - 5, now + 3600)}}, key[0])
    answer = call(token_mode, encode("binary", "sql_execute", sql_args(SUBSTITUTE)), cookie="zum=" + sealed,
                  referer=page(token_mode))
    assert answer.status == 200 and "zum" not in answer.cookies
    assert recorded(standin, "sql_execute")["args"]["session"] == ""

    # A token that cannot be read counts the same.
    standin.clear_calls()
    answer = call(token_mode, encode("binary", "sql_execute", sql_args(SUBSTITUTE)), cookie="zum=garbage",
                  referer=page(token_mode))
    assert answer.status == 200 and "zum" not in answer.cookies
    assert recorded(standin, "sql_execute")["args"]["session"] == ""


# ---- content types and failures ----------------------------------------------------------------------------------

def test_content_type_decides_thrift_and_protocol(legacy_mode, standin):
    session = standin.new_session()
    json_body = encode("json", "sql_execute", sql_args(session))

    refused = call(legacy_mode, json_body, content_type="application/json")
    assert (refused.status, refused.text) == (406, "Thrift request not detected")
    refused = call(legacy_mode, json_body, headers={"Content-Type": ""})
    assert refused.status == 406

    for content_type in (JSON_TYPE + "; charset=UTF-8", BINARY_TYPE + "; charset=utf-8", "application/x-thrift"):
        standin.clear_calls()
        answer = call(legacy_mode, json_body, content_type=content_type)
        assert answer.status == 200, content_type
        seen = recorded(standin, "sql_execute")
        assert (seen["protocol"], seen["content_type"]) == ("json", content_type)


def test_unreadable_calls_are_answered_500(token_mode, standin):
    cases = [
        (b"", "binary"),
        (b"not thrift at all", "binary"),
        (b"[1,\"sql_execute\"", "json"),
        (encode("binary", "sql_execute", service.sql_execute_args(query="q")), "binary"),  # field 2 first
        (raw_call("binary", "sql_execute", integer_session), "binary"),
        (raw_call("json", "get_device_parameters", integer_session), "json"),
        (raw_call("json", "sql_execute", lambda writer: None), "json"),  # no field at all
    ]
    for body, protocol in cases:
        answer = call(token_mode, body, protocol)
        assert (answer.status, answer.json()) == (500, {"message": "Internal Server Error"}), body
    assert standin.calls() == []


def test_event_stream_request_is_not_sent(legacy_mode, standin):
    answer = call(legacy_mode, encode("binary", "sql_execute", sql_args("s")), headers={"Accept": "text/event-stream"})
    assert answer.body == b""
    assert standin.calls() == []


def test_database_server_down_gives_503(standin, key):
    # A port held without listening: refused throughout, and no other test's server can take it meanwhile.
    with held_port() as held:
        dead = f"http://127.0.0.1:{held.getsockname()[1]}"
        with start_server("--backend-url", dead, "--binary-backend-url", dead, key=key) as server:
            for protocol in ("binary", "json"):
                answer = call(server, encode(protocol, "get_version", service.get_version_args()), protocol,
                              headers={"Origin": "http://other.example"})
                assert (answer.status, answer.json()) == (503, {"message": "Service Unavailable"})
                assert answer.headers.get_all("Access-Control-Allow-Origin") == ["http://other.example"]


def test_acao_follows_the_origin_or_the_secure_uri(standin, key, legacy_mode):
    body = encode("binary", "get_version", service.get_version_args())
    answer = call(legacy_mode, body, headers={"Origin": "http://other.example"})
    assert answer.headers.get_all("Access-Control-Allow-Origin") == ["http://other.example"]

    with start_server("--ultra-secure-mode", "--secure-acao-uri", SECURE_ORIGIN, standin=standin, key=key) as secure:
        for origin in ("http://evil.example", SECURE_ORIGIN, None):
            headers = {"Origin": origin} if origin else {}
            answer = call(secure, body, headers=headers)
            assert answer.headers.get_all("Access-Control-Allow-Origin") == [SECURE_ORIGIN], origin
            assert answer.headers["X-Frame-Options"] == "SAMEORIGIN"
            assert answer.headers["Strict-Transport-Security"] == "max-age=63072000;"


# ---- encrypted credentials ------------------------------------------------------------------------------------------

def seal(text, upper=False):
    nonce = os.urandom(12)
    sealed = (nonce + AESGCM(CREDENTIAL_KEY).encrypt(nonce, text.encode(), None)).hex()
    return sealed.upper() if upper else sealed


@pytest.fixture
def encrypted(standin, key, tmp_path):
    key_file = tmp_path / "credentials.key"
    key_file.write_bytes(CREDENTIAL_KEY + b"\n")
    with start_server("--encryption-key-file-path", str(key_file), standin=standin, key=key) as running:
        yield running


@pytest.mark.parametrize("protocol", ["binary", "json"])
def test_encrypted_credentials_are_decrypted(encrypted, standin, protocol):
    args = service.connect_args(user=seal(DEMO_USER), passwd=seal(DEMO_PASSWORD, upper=True), dbname=seal("velmar"))
    answer = call(encrypted, encode(protocol, "connect", args), protocol)
    assert answer.status == 200
    seen = recorded(standin, "connect")
    assert base64.b64decode(seen["body"]) == encode(protocol, "connect", service.connect_args(
        user=DEMO_USER, passwd=DEMO_PASSWORD, dbname="velmar"))
    assert decode_reply(protocol, "connect", answer.body)[3].success in standin.sessions()


def test_credentials_that_do_not_decrypt_end_the_call(encrypted, standin):
    good = seal(DEMO_USER)
    tampered = good[:-2] + ("00" if good[-2:] != "00" else "11")
    cases = [
        (dict(user=good, passwd=seal(DEMO_PASSWORD), dbname=""), "database name"),  # empty: shorter than the nonce
        (dict(user="not hex", passwd=seal(DEMO_PASSWORD), dbname=seal("velmar")), "username"),
        (dict(user=good, passwd=tampered, dbname=seal("velmar")), "password"),
        (dict(user=good, passwd=seal(DEMO_PASSWORD), dbname=seal("velmar")[:22]), "database name"),  # 11 bytes
    ]
    for fields, what in cases:
        answer = call(encrypted, encode("binary", "connect", service.connect_args(**fields)))
        assert (answer.status, answer.json()) == (500, {"message": "Internal Server Error"}), fields
        prefix = f"Could not decrypt {what}: "
        messages = wait_for_log(encrypted, re.escape(prefix) + ".+")
        assert len([m for m in messages if m.startswith("Could not decrypt ")]) == cases.index((fields, what)) + 1
        assert messages[-1].startswith(prefix) and DEMO_USER not in messages[-1]
    assert standin.calls() == []

    # Only connect is decrypted: other calls pass as they are.
    session = standin.new_session()
    body = encode("binary", "sql_execute", sql_args(session))
    assert call(encrypted, body).status == 200
    assert base64.b64decode(recorded(standin, "sql_execute")["body"]) == body


def test_development_mode_traces_each_call(standin, key):
    with start_server("--development", standin=standin, key=key) as server:
        answer = call(server, encode("binary", "get_version", service.get_version_args()))
        assert answer.status == 200
        uuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
        messages = wait_for_log(server, f"Duration of [0-9.]+(ns|\u00b5s|ms|s) for request {uuid}")
        method = [m for m in messages if m.startswith("Thrift Method ")]
        duration = [m for m in messages if m.startswith("Duration of ")]
        assert len(method) == 1 and len(duration) == 1, messages
        assert re.fullmatch(f"Thrift Method get_version for request ({uuid})", method[0])
        assert method[0].split()[-1] == duration[0].split()[-1]


# ---- strings of JSON calls ------------------------------------------------------------------------------------------

# Every character that JSON writes with an escape, a NUL, a character beyond the first plane and one with an accent.
JSON_STRING_VALUE = "a\x00b/\u00e9\U0001F600\U0001F600\"\\\b\f\n\r\t\x01"
JSON_STRING_FORMS = {
    # The Python runtime writes a NUL and other control characters as such.
    "raw": '"a\x00b/\u00e9\U0001F600\U0001F600\\"\\\\\b\f\n\r\t\x01"'.encode(),
    "escaped": rb'"a\u0000b\/\u00E9\uD83D\uDE00\ud83d\ude00\"\\\b\f\n\r\t\u0001"',
    "escaped as \\u": rb'"\u0061\u0000\u0062\u002F\u00e9\uD83D\uDE00\uD83D\uDE00\u0022\u005C\u0008\u000C\u000A'
                      rb'\u000D\u0009\u0001"',
}


def json_sql_execute(session, query_text):
    """A sql_execute call in the JSON protocol whose query is the JSON string text `query_text`."""
    return (b'[1,"sql_execute",1,11,{"1":{"str":"' + session.encode() + b'"},"2":{"str":' + query_text +
            b'},"3":{"tf":0},"4":{"str":"n"},"5":{"i32":-1},"6":{"i32":-1}}]')


@pytest.mark.parametrize("form", JSON_STRING_FORMS)
@pytest.mark.parametrize("mode", ["token", "legacy"])
def test_json_strings_reach_the_database_exactly(server_in, standin, key, mode, form):
    server = server_in(mode)
    # The query is no SQL: the database's answer is scripted, so that only the way there is tested.
    standin.script("sql_execute", reply={"nonce": "n", "success": True})
    if mode == "token":
        token = login(server).token
        session = open_token(token, key[0])["sessionsInfoMap"]["velmar"]["sessionId"]
        standin.clear_calls()
        body = json_sql_execute(SUBSTITUTE, JSON_STRING_FORMS[form])
        answer = call(server, body, "json", cookie="zum=" + token, referer=page(server))
    else:
        session = standin.new_session()
        body = json_sql_execute(session, JSON_STRING_FORMS[form])
        answer = call(server, body, "json")
    assert answer.status == 200, answer.text
    assert decode_reply("json", "sql_execute", answer.body)[3].success.nonce == "n"
    seen = recorded(standin, "sql_execute")
    assert (seen["args"]["session"], seen["args"]["query"]) == (session, JSON_STRING_VALUE)
    if mode == "legacy":  # not rewritten: sent as received
        assert base64.b64decode(seen["body"]) == body


def test_unreadable_json_calls_are_refused_with_the_reason_logged(token_mode, standin):
    cases = [
        (json_sql_execute(SUBSTITUTE, rb'"\x"'),
         re.escape("Could not update session id: JSON string holds an escape that JSON does not define")),
        (json_sql_execute(r"\uDE00", b'"q"'),
         re.escape("Could not read thrift call: JSON string holds a UTF-16 low surrogate without its high surrogate")),
        (b'[1,"co\\u0000nnect",1,7,{"1":{"str":"s"}}]',
         re.escape("Could not read thrift call: method name holds a control character")),
        (b'[1,"sql_execute",1,11,{"1":{"i32":5}}]',
         re.escape("Could not read thrift call: Could not get session id from thrift call")),
        # A reason that quotes a long value of the call keeps only its start.
        (b'[1,"sql_execute",1,1-' + b"1" * 100000 + b',{"1":{"str":"s"}}]',
         re.escape("Could not read thrift call: ") + "[^\n]{1,200}[.][.][.]"),
    ]
    for number, (body, logged) in enumerate(cases, start=1):
        answer = call(token_mode, body, "json")
        assert (answer.status, answer.json()) == (500, {"message": "Internal Server Error"}), body[:100]
        messages = [m for m in wait_for_log(token_mode, logged)
                    if m.startswith(("Could not read thrift call: ", "Could not update session id: "))]
        assert re.fullmatch(logged, messages[-1]) and len(messages) == number, messages
    assert standin.calls() == []


def test_unreadable_credentials_are_refused_with_the_reason_logged(encrypted, standin):
    body = b'[1,"connect",1,7,{"1":{"str":"' + seal(DEMO_USER).encode() + b'"},"2":{"str":"\\q"}}]'
    answer = call(encrypted, body, "json")
    assert (answer.status, answer.json()) == (500, {"message": "Internal Server Error"})
    logged = "Could not read credentials: error reading field 2: JSON string holds an escape that JSON does not define"
    assert logged in wait_for_log(encrypted, re.escape(logged))
    assert standin.calls() == []
