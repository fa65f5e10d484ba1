"""The stand-in database service itself, as a stock Thrift client meets it: raw calls over one kept-alive
connection, no server in between."""
import http.client

import pytest
from thrift.Thrift import TApplicationException, TMessageType
from thrift.protocol import TBinaryProtocol, TJSONProtocol
from thrift.transport import TTransport

FACTORIES = {"binary": TBinaryProtocol.TBinaryProtocolFactory(), "json": TJSONProtocol.TJSONProtocolFactory()}


def version_call(protocol, seqid):
    buffer = TTransport.TMemoryBuffer()
    writer = FACTORIES[protocol].getProtocol(buffer)
    writer.writeMessageBegin("get_version", TMessageType.CALL, seqid)
    writer.writeStructBegin("get_version_args")
    writer.writeFieldStop()
    writer.writeStructEnd()
    writer.writeMessageEnd()
    return buffer.getvalue()


def post(connection, body):
    connection.request("POST", "/", body=body, headers={"Content-Type": "application/x-thrift"})
    answer = connection.getresponse()
    return answer.status, answer.read()


UNDECODABLE = [
    # the session's string announces more bytes than follow
    ("binary",
     bytes.fromhex("80010001 0000000b") + b"sql_execute" + bytes.fromhex("00000007 0b0001 00000040") + b"abc"),
    # the session is a number where a string belongs, inside a record that never ends
    ("json", b'[1,"sql_execute",1,7,{"1":{"str":12'),
    # a list element of another kind than its header announces
    ("json", b'[1,"sql_execute",1,7,{"1":{"str":"s"},"2":{"lst":["str",1,5]}}]'),
]


@pytest.mark.parametrize("protocol,body", UNDECODABLE, ids=["binary-cut-short", "json-cut-short", "json-wrong-value"])
def test_an_undecodable_argument_record_is_answered_with_an_application_exception(
        standin, protocol, body):
    url = standin.binary_url if protocol == "binary" else standin.json_url
    connection = http.client.HTTPConnection(url.removeprefix("http://"), timeout=10)
    try:
        status, reply = post(connection, body)
        assert status == 200
        reader = FACTORIES[protocol].getProtocol(TTransport.TMemoryBuffer(reply))
        assert reader.readMessageBegin() == ("sql_execute", TMessageType.EXCEPTION, 7)
        error = TApplicationException()
        error.read(reader)
        assert error.type == TApplicationException.PROTOCOL_ERROR
        assert error.message.startswith("could not read the arguments of sql_execute: ")

        # The handler lives on: the same kept-alive connection answers the next call.
        status, reply = post(connection, version_call(protocol, 8))
        assert status == 200
        assert FACTORIES[protocol].getProtocol(TTransport.TMemoryBuffer(reply)).readMessageBegin() == (
            "get_version", TMessageType.REPLY, 8)
    finally:
        connection.close()
    assert [(c["method"], c["args"]) for c in standin.calls()] == [("sql_execute", None), ("get_version", {})]
