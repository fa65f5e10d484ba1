"""Thrift calls larger than the Thrift runtime's default message limit (100 MB) on POST "/": a bulk load through
the built server arrives whole at the stand-in, in both protocols and both modes; a call over the request bound
is refused before anything reaches the stand-in."""
import hashlib
import http.client
import socket

import pytest
from thrift.Thrift import TMessageType
from thrift.protocol import TBinaryProtocol, TJSONProtocol
from thrift.transport import TTransport
from standin import load_generated_code

from server_client import SUBSTITUTE, login, start_server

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
