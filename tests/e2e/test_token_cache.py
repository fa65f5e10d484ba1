"""Tokens the server has validated or issued are remembered: the same cookie is accepted again, a cookie with any
byte changed is refused, and many calls of one login at once share one renewed cookie."""
import datetime
import email.utils
import threading
import time

import pytest
from jwcrypto import jwk
from thrift.protocol import TBinaryProtocol
from thrift.Thrift import TMessageType
from thrift.transport import TTransport

from server_client import SUBSTITUTE, login, open_token, request, start_server
from standin import load_generated_code

service, _ = load_generated_code()


def sql_call():
    buffer = TTransport.TMemoryBuffer()
    writer = TBinaryProtocol.TBinaryProtocol(buffer)
    writer.writeMessageBegin("sql_execute", TMessageType.CALL, 7)
    service.sql_execute_args(session=SUBSTITUTE, query="SELECT 1", column_format=False, nonce="n", first_n=-1,
                             at_most_n=-1).write(writer)
    writer.writeMessageEnd()
    return buffer.getvalue()


def start(standin, key_path, *extra):
    return start_server("--jwt-key-file", key_path, "--enable-legacy-auth=false", *extra, standin=standin)


def call(server, token):
    return request(server, "POST", "/", body=sql_call(), cookie="zum=" + token,
                   referer=f"http://127.0.0.1:{server.port}/velmar/sql-editor",
                   headers={"Content-Type": "application/vnd.apache.thrift.binary"})


def sessions_sent(standin):
    """The session identifiers of the calls that reached the database since the last look."""
    sent = [c["args"]["session"] for c in standin.calls("sql_execute")]
    standin.clear_calls()
    return sent


def guarded(server, token):
    return request(server, "GET", "/session/durations", cookie="zum=" + token)


def changed_in_each_part(token):
    """The token with one character in the middle of each of its five parts replaced (a middle character
    carries six bits of the part's bytes, so the bytes change)."""
    variants, start = [], 0
    for part in token.split("."):
        middle = start + len(part) // 2
        replacement = "B" if token[middle] != "B" else "C"
        variants.append(token[:middle] + replacement + token[middle + 1:])
        start += len(part) + 1
    return variants


@pytest.mark.parametrize("cache_size", [None, "0"])
def test_same_token_is_accepted_again_and_a_changed_byte_is_refused(standin, key, cache_size):
    extra = [] if cache_size is None else ["--token-cache-size", cache_size]
    with start(standin, key[1], *extra) as server:
        token = login(server).token
        real = open_token(token, key[0])["sessionsInfoMap"]["velmar"]["sessionId"]
        standin.clear_calls()
        for _ in range(3):
            assert call(server, token).status == 200
            assert guarded(server, token).status == 200
        assert sessions_sent(standin) == [real] * 3

        for changed in changed_in_each_part(token) + [token[:-1], token + "A", token + "."]:
            answer = guarded(server, changed)
            assert answer.status == 401 and answer.text.startswith("Not Authenticated: "), (changed, answer.text)
            assert answer.deleted("zum")
            assert call(server, changed).status == 200
            assert "zum" not in call(server, changed).cookies  # nothing bumped
        assert set(sessions_sent(standin)) == {""}

        # The refused variants left the real token as it was.
        assert call(server, token).status == 200 and guarded(server, token).status == 200
        assert sessions_sent(standin) == [real]


def test_many_calls_at_once_with_one_cookie_share_one_renewed_token(standin, key):
    with start(standin, key[1]) as server:
        token = login(server).token
        old = open_token(token, key[0])
        answers = []
        lock = threading.Lock()

        def one_call():
            answer = call(server, token)
            with lock:
                answers.append(answer)

        before = time.time()
        threads = [threading.Thread(target=one_call) for _ in range(24)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        after = time.time()

        assert [a.status for a in answers] == [200] * 24
        renewed = {a.cookies["zum"]["value"] for a in answers}
        # One new token per second that the calls spanned, at most.
        assert 1 <= len(renewed) <= int(after) - int(before) + 1, len(renewed)
        for value in renewed:
            claims = open_token(value, key[0])
            assert claims["MaxExpiry"] == claims["exp"] == old["MaxExpiry"]
            assert claims["sessionsInfoMap"]["velmar"]["sessionId"] == old["sessionsInfoMap"]["velmar"]["sessionId"]
            idle = datetime.datetime.fromisoformat(claims["sessionsInfoMap"]["velmar"]["IdleTimeout"]).timestamp()
            # The deadline the call's own time gives, less at most the second that the sharing allows.
            assert int(before) + 3600 <= idle <= after + 3600
            assert claims["iat"] == idle - 3600
        # Every answer sets the auth cookie once, with the whole line the server writes for a new token.
        expires = email.utils.formatdate(old["MaxExpiry"], usegmt=True)
        for a in answers:
            lines = [line for line in a.headers.get_all("Set-Cookie") if line.startswith("zum=")]
            value = a.cookies["zum"]["value"]
            assert lines == [f"zum={value}; Path=/; Expires={expires}; HttpOnly; SameSite=Lax"], lines
        # The renewed cookie works and is renewed in its turn.
        answer = call(server, renewed.pop())
        assert answer.status == 200 and "zum" in answer.cookies


def test_a_token_is_honoured_only_under_the_key_pair_that_made_it(standin, key, tmp_path):
    other = jwk.JWK.generate(kty="RSA", size=2048)
    other_path = tmp_path / "other.pem"
    other_path.write_bytes(other.export_to_pem(private_key=True, password=None))
    with start(standin, key[1]) as server:
        token = login(server).token
        assert guarded(server, token).status == 200
    with start(standin, str(other_path)) as server:
        answer = guarded(server, token)
        assert (answer.status, answer.text) == (401, "Not Authenticated: Could not decrypt token")
    with start(standin, key[1]) as server:  # a restart with the same key reads it again
        assert guarded(server, token).status == 200
