"""Thrift calls larger than the Thrift runtime's default message limit (100 MB) on POST "/": a bulk load through
the built server arrives whole at the stand-in, in both protocols and both modes; a call over the request bound
is refused before anything reaches the stand-in. Large calls pass through as they arrive: one sent slowly in
small pieces arrives whole, a JSON call may carry its session last, a browser or a database server that stops
midway (over HTTP/1.1 or HTTP/2) ends both sides with nothing left open, and the server's memory does not grow
with the call."""
import hashlib
import http.client
import os
import socket
import threading
import time

import pytest

from thrift.Thrift import TMessageType, TType
from thrift.protocol import TBinaryProtocol, TJSONProtocol
from thrift.transport import TTransport
from standin import load_generated_code
from test_hostile_http2 import Client

from server_client import SUBSTITUTE, login, start_server, tls_options

# Above the runtime's default limit (100 MB), and no larger: the JSON protocol's reader and writer go a character
# at a time, which takes minutes for larger calls in the sanitizer build.
PAYLOAD_BYTES = 120 * 1024 * 1024
REQUEST_BOUND = 1 << 30
FACTORIES = {"binary": TBinaryProtocol.TBinaryProtocolFactory(), "json": TJSONProtocol.TJSONProtocolFactory()}
CONTENT_TYPES = {"binary": "application/vnd.apache.thrift.binary", "json": "application/vnd.apache.thrift.json"}

service, _ = load_generated_code()


@pytest.fixture(scope="module")
def payload():
    """One Arrow stream's worth of bytes, every byte value present, made once for the module."""
    block = hashlib.sha256(b"arrow").digest() * 2048 + bytes(range(256))
    data = (block * (PAYLOAD_BYTES // len(block) + 1))[:PAYLOAD_BYTES]
    return data, hashlib.sha256(data).hexdigest()


@pytest.fixture(scope="module")
def servers(module_standin, key):
    with start_server("--enable-legacy-auth=false", standin=module_standin, key=key) as token, \
            start_server(standin=module_standin, key=key) as legacy:
        yield {"token": token, "legacy": legacy}


def load_call(protocol, session, arrow_stream):
    buffer = TTransport.TMemoryBuffer()
    writer = FACTORIES[protocol].getProtocol(buffer)
    writer.writeMessageBegin("load_table_binary_arrow", TMessageType.CALL, 3)
    service.load_table_binary_arrow_args(session=session, table_name="flights", arrow_stream=arrow_stream,
                                         use_column_names=True).write(writer)
    writer.writeMessageEnd()
    return buffer.getvalue()


def post(server, body, content_type, cookie=None):
    """The status of one POST to "/", waiting as long as a large call takes."""
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=600)
    headers = {"Content-Type": content_type, **({"Cookie": cookie} if cookie else {})}
    try:
        connection.request("POST", "/", body=body, headers=headers)
        response = connection.getresponse()
        response.read()
        return response.status
    finally:
        connection.close()


@pytest.mark.parametrize("protocol", ["binary", "json"])
@pytest.mark.parametrize("mode", ["token", "legacy"])
def test_a_call_above_the_runtime_limit_arrives_whole(servers, module_standin, key, payload, mode, protocol):
    server = servers[mode]
    arrow_stream, arrow_hash = payload
    if mode == "token":
        logged_in = login(server)
        cookie, real_session = logged_in.cookie, logged_in.session_id(key)
        sent_session = SUBSTITUTE
    else:
        cookie, real_session = None, "legacy-session"
        sent_session = real_session
    body = load_call(protocol, sent_session, arrow_stream)
    module_standin.clear_calls()

    status = post(server, body, CONTENT_TYPES[protocol], cookie)
    del body
    assert status == 200
    calls = module_standin.calls("load_table_binary_arrow")
    assert len(calls) == 1, [(c["protocol"], c["args"]["session"], c["seqid"], c["body_sha256"][:8]) for c in calls]
    seen = calls[0]
    assert seen["large_values"] == {"arrow_stream": arrow_hash}
    assert seen["args"]["session"] == real_session
    assert (seen["args"]["table_name"], seen["args"]["use_column_names"]) == ("flights", True)
    # Field 1 replaced, every other byte as sent: the stand-in received exactly the call made for the real session.
    assert seen["body_sha256"] == hashlib.sha256(load_call(protocol, real_session, arrow_stream)).hexdigest()


def test_a_call_over_the_request_bound_is_refused_before_the_database(servers, module_standin):
    module_standin.clear_calls()
    head = (f"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: {CONTENT_TYPES['binary']}\r\n"
            f"Content-Length: {REQUEST_BOUND + 1}\r\n\r\n").encode()
    with socket.create_connection(("127.0.0.1", servers["legacy"].port), timeout=30) as connection:
        connection.sendall(head + load_call("binary", "legacy-session", b"x" * 1000))
        reply = connection.recv(65536)
    assert reply.startswith(b"HTTP/1.1 413 "), reply[:200]
    assert module_standin.calls() == []


# Well above the calls that are read whole before they are passed on.
STREAMED_BYTES = 6 * 1024 * 1024


def pattern(size, seed=b"call"):
    block = hashlib.sha256(seed).digest() * 4096
    return (block * (size // len(block) + 1))[:size]


def session_for(server, key, mode):
    """(cookie, session the browser sends, session the stand-in must see) of one mode."""
    if mode == "token":
        logged_in = login(server)
        return logged_in.cookie, SUBSTITUTE, logged_in.session_id(key)
    return None, "legacy-session", "legacy-session"


def call_head(server, length, cookie=None, content_type=CONTENT_TYPES["binary"]):
    return (f"POST / HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\nContent-Type: {content_type}\r\n"
            f"Content-Length: {length}\r\n" + (f"Cookie: {cookie}\r\n" if cookie else "") + "\r\n").encode()


def open_sockets(server):
    """The server's open sockets (listeners, client and database connections). Other descriptors are left out:
    each I/O thread makes its resolver's own once, when it first connects to the database server."""
    sockets = 0
    for fd in os.listdir(f"/proc/{server.proc.pid}/fd"):
        try:
            sockets += os.readlink(f"/proc/{server.proc.pid}/fd/{fd}").startswith("socket:")
        except FileNotFoundError:
            pass  # closed meanwhile
    return sockets


def settled_call(server, module_standin, key, mode, size):
    """A binary call of `size` payload bytes for `mode`, made once a small call has left a kept-alive database
    connection, and the stand-in reset: (server, cookie, real session, call, the server's sockets then)."""
    cookie, sent_session, real_session = session_for(server, key, mode)
    post(server, load_call("binary", sent_session, b"warm"), CONTENT_TYPES["binary"], cookie)
    sockets = open_sockets(server)
    module_standin.reset()
    return server, cookie, real_session, load_call("binary", sent_session, pattern(size)), sockets


def memory_kib(server, field):
    with open(f"/proc/{server.proc.pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field + ":"))


def eventually(check, timeout=15):
    deadline = time.monotonic() + timeout
    while not check():
        assert time.monotonic() < deadline, "not within the time"
        time.sleep(0.05)


def assert_arrived_as(module_standin, protocol, real_session, expected_body):
    calls = module_standin.calls("load_table_binary_arrow")
    assert len(calls) == 1
    assert calls[0]["args"]["session"] == real_session
    assert calls[0]["body_sha256"] == hashlib.sha256(expected_body).hexdigest()


@pytest.mark.parametrize("mode", ["token", "legacy"])
def test_a_call_sent_slowly_in_small_pieces_arrives_whole(servers, module_standin, key, mode):
    server = servers[mode]
    cookie, sent_session, real_session = session_for(server, key, mode)
    arrow = pattern(STREAMED_BYTES)
    body = load_call("binary", sent_session, arrow)
    module_standin.clear_calls()
    with socket.create_connection(("127.0.0.1", server.port), timeout=60) as connection:
        connection.sendall(call_head(server, len(body), cookie))
        # The message header and session a byte at a time, then the rest in small pieces with pauses.
        for i in range(80):
            connection.sendall(body[i:i + 1])
            time.sleep(0.002)
        for start in range(80, len(body), 8192):
            connection.sendall(body[start:start + 8192])
            time.sleep(0.0005)
        answer = http.client.HTTPResponse(connection)
        answer.begin()
        answer.read()
    assert answer.status == 200
    assert_arrived_as(module_standin, "binary", real_session, load_call("binary", real_session, arrow))


def json_call_session_last(session, arrow_stream):
    """A JSON call whose argument record carries its session (field 1) after every other field."""
    buffer = TTransport.TMemoryBuffer()
    writer = FACTORIES["json"].getProtocol(buffer)
    writer.writeMessageBegin("load_table_binary_arrow", TMessageType.CALL, 9)
    writer.writeStructBegin("load_table_binary_arrow_args")
    for name, ttype, field_id, write, value in [
            ("table_name", TType.STRING, 2, writer.writeString, "flights"),
            ("arrow_stream", TType.STRING, 3, writer.writeBinary, arrow_stream),
            ("use_column_names", TType.BOOL, 4, writer.writeBool, True),
            ("session", TType.STRING, 1, writer.writeString, session)]:
        writer.writeFieldBegin(name, ttype, field_id)
        write(value)
        writer.writeFieldEnd()
    writer.writeFieldStop()
    writer.writeStructEnd()
    writer.writeMessageEnd()
    return buffer.getvalue()


@pytest.mark.parametrize("mode", ["token", "legacy"])
def test_a_json_call_with_its_session_last(servers, module_standin, key, mode):
    server = servers[mode]
    cookie, sent_session, real_session = session_for(server, key, mode)
    arrow = pattern(STREAMED_BYTES, b"json")
    module_standin.clear_calls()
    assert post(server, json_call_session_last(sent_session, arrow), CONTENT_TYPES["json"], cookie) == 200
    seen = module_standin.calls("load_table_binary_arrow")
    assert seen and seen[0]["large_values"] == {"arrow_stream": hashlib.sha256(arrow).hexdigest()}
    # The fields keep their order; only the session's text changed.
    assert_arrived_as(module_standin, "json", real_session, json_call_session_last(real_session, arrow))


@pytest.mark.parametrize("mode", ["token", "legacy"])
def test_a_browser_that_stops_midway_leaves_nothing_open(servers, module_standin, key, mode):
    server, cookie, real_session, body, sockets = settled_call(servers[mode], module_standin, key, mode, 64 << 20)
    resident = memory_kib(server, "VmRSS")
    with socket.create_connection(("127.0.0.1", server.port), timeout=60) as connection:
        connection.sendall(call_head(server, len(body), cookie) + body[:16 << 20])
        time.sleep(0.3)
    eventually(lambda: module_standin.incomplete_requests())
    seen = module_standin.incomplete_requests()[0]
    expected_length = len(load_call("binary", real_session, pattern(64 << 20)))
    assert (seen["announced"], seen["answered"]) == (expected_length, False)
    assert seen["received"] < expected_length
    assert module_standin.calls() == []
    eventually(lambda: open_sockets(server) <= sockets)
    assert memory_kib(server, "VmRSS") - resident < 32 << 10


@pytest.mark.parametrize("mode", ["token", "legacy"])
def test_a_database_server_that_answers_early_ends_both_sides(servers, module_standin, key, mode):
    server, cookie, _, body, sockets = settled_call(servers[mode], module_standin, key, mode, 48 << 20)
    module_standin.answer_early(1 << 20, 507, b"no room for this load")

    def send_all(connection):
        try:
            connection.sendall(body)
        except OSError:
            pass  # the server closed the connection once the answer was out

    with socket.create_connection(("127.0.0.1", server.port), timeout=60) as connection:
        connection.sendall(call_head(server, len(body), cookie))
        sender = threading.Thread(target=send_all, args=(connection,))
        sender.start()
        answer = http.client.HTTPResponse(connection)
        answer.begin()
        text = answer.read()
        # The browser's connection ends with the answer: the rest of its call is never read.
        assert answer.getheader("Connection", "").lower() == "close"
        sender.join(30)
    assert (answer.status, text) == (507, b"no room for this load")
    seen = module_standin.incomplete_requests()
    assert len(seen) == 1 and seen[0]["answered"] and seen[0]["received"] == 1 << 20
    eventually(lambda: open_sockets(server) <= sockets)


@pytest.mark.parametrize("mode", ["token", "legacy"])
def test_the_servers_memory_does_not_grow_with_a_large_call(module_standin, key, mode):
    options = ["--enable-legacy-auth=false"] if mode == "token" else []
    # A sanitizer build keeps freed memory in quarantine: without it, the peak tells what the server holds.
    asan = os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
    with start_server(*options, standin=module_standin, key=key, env={"ASAN_OPTIONS": asan}) as server:
        cookie, sent_session, real_session = session_for(server, key, mode)
        arrow = pattern(256 << 20, b"rss")
        body = load_call("binary", sent_session, arrow)
        assert post(server, load_call("binary", sent_session, b"warm"), CONTENT_TYPES["binary"], cookie) == 200
        resident = memory_kib(server, "VmRSS")
        module_standin.clear_calls()
        assert post(server, body, CONTENT_TYPES["binary"], cookie) == 200
        peak_growth = memory_kib(server, "VmHWM") - resident
        del body
        assert_arrived_as(module_standin, "binary", real_session, load_call("binary", real_session, arrow))
    # The call is 256 MiB; the server held a few pieces of it at a time.
    assert peak_growth < 64 << 10, f"peak RSS grew by {peak_growth} KiB"


@pytest.fixture(scope="module")
def tls_server(module_standin, key, certificate):
    with start_server(*tls_options(certificate), standin=module_standin, key=key) as running:
        yield running


def test_an_http2_stream_reset_midway_ends_the_database_call(tls_server, module_standin):
    body = load_call("binary", "legacy-session", pattern(32 << 20))
    client = Client(tls_server)
    assert client.fetch("/health")[0] == b"200"
    sockets = open_sockets(tls_server)
    module_standin.reset()
    stream = client.post("/", len(body), body[:4 << 20], extra=[("content-type", CONTENT_TYPES["binary"])])
    eventually(lambda: open_sockets(tls_server) > sockets)  # the call to the database server is under way
    client.reset(stream)
    eventually(lambda: module_standin.incomplete_requests())
    seen = module_standin.incomplete_requests()[0]
    assert (seen["announced"], seen["answered"]) == (len(body), False) and seen["received"] < len(body)
    assert module_standin.calls() == []
    eventually(lambda: open_sockets(tls_server) <= sockets)
    # The connection goes on serving.
    assert client.fetch("/health")[0] == b"200"
    client.close()
