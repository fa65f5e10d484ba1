"""Auth tokens checked against an independent JOSE implementation (jwcrypto), both ways."""
import base64
import json
import os
import subprocess
import time

import pytest
from jwcrypto import jwe, jwk, jws

from harness import BUILD_DIR

TOOL = os.path.join(BUILD_DIR, "tests", "token_tool")


@pytest.fixture(scope="module")
def other_key():
    return jwk.JWK.generate(kty="RSA", size=2048)


def rfc3339(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def entry(db, idle, maximum, sid="sid"):
    return {"Username": "alice", "sessionId": sid, "IdleTimeout": rfc3339(idle), "MaxTimeout": rfc3339(maximum),
            "DBName": db}


def issue(key_path, sessions, username, expiry):
    request = json.dumps({"sessions": sessions, "username": username, "expiry": expiry})
    out = subprocess.run([TOOL, "issue", key_path], input=request.encode(), capture_output=True, check=True)
    return out.stdout.decode()


def validate(key_path, token, db=""):
    out = subprocess.run([TOOL, "validate", key_path, db], input=token.encode(), capture_output=True, check=True)
    return json.loads(out.stdout)


def protected_header(compact):
    part = compact.split(".")[0]
    return json.loads(base64.urlsafe_b64decode(part + "=" * (-len(part) % 4)))


def make_token(claims, sign_key, encrypt_key, jws_header=None, jwe_header=None, payload=None):
    if payload is None:
        signed = jws.JWS(json.dumps(claims).encode())
        signed.add_signature(sign_key, protected=jws_header or {"alg": "PS256", "typ": "JWT"})
        payload = signed.serialize(compact=True)
    header = jwe_header or {"alg": "RSA-OAEP", "enc": "A256GCM"}
    encrypted = jwe.JWE(payload.encode(), protected=header, algs=[header["alg"], header["enc"]])
    encrypted.add_recipient(encrypt_key)
    return encrypted.serialize(compact=True)


def test_issued_token_reads_with_jwcrypto(key):
    private, path = key
    now = int(time.time())
    token = issue(path, {"sales": entry("sales", now + 60, now + 3600)}, "alice", now + 3600)
    assert token.count(".") == 4
    assert protected_header(token) == {"alg": "RSA-OAEP", "enc": "A256GCM"}

    outer = jwe.JWE()
    outer.deserialize(token, key=private)
    inner_text = outer.payload.decode()
    assert protected_header(inner_text) == {"alg": "PS256", "typ": "JWT"}
    inner = jws.JWS()
    inner.deserialize(inner_text)
    inner.verify(private.public(), alg="PS256")
    claims = json.loads(inner.payload)
    assert claims["exp"] == claims["MaxExpiry"] == now + 3600
    assert abs(claims["iat"] - now) <= 5
    assert claims["username"] == "alice"
    assert claims["sessionsInfoMap"]["sales"]["sessionId"] == "sid"
    assert claims["sessionsInfoMap"]["sales"]["DBName"] == "sales"


def test_token_made_by_jwcrypto_validates(key):
    private, path = key
    now = int(time.time())
    claims = {"exp": now - 10, "MaxExpiry": now + 3600, "username": "bob",
              "sessionsInfoMap": {"db": entry("db", now + 60, now + 3600, sid="s1")}}
    result = validate(path, make_token(claims, private, private.public()), "db")
    assert result["error"] == ""
    assert result["claims"]["username"] == "bob"


def test_crafted_tokens_fail_with_their_text(key, other_key):
    private, path = key
    now = int(time.time())
    live = {"sessionsInfoMap": {"db": entry("db", now + 60, now + 3600)}, "MaxExpiry": now + 3600}
    good = make_token(live, private, private.public())
    parts = good.split(".")
    inner_good = jws.JWS(json.dumps(live).encode())
    inner_good.add_signature(private, protected={"alg": "PS256", "typ": "JWT"})
    signed = inner_good.serialize(compact=True).split(".")
    bad_signature = ".".join(signed[:2] + [("A" if signed[2][0] != "A" else "B") + signed[2][1:]])

    cases = [
        ("not a token", "Not Authenticated: Not able to parse token"),
        (".".join(parts[:4]), "Not Authenticated: Not able to parse token"),
        (make_token(live, private, private.public(), jwe_header={"alg": "RSA1_5", "enc": "A256GCM"}),
         "Not Authenticated: Not able to parse token"),
        (make_token(live, private, private.public(), jwe_header={"alg": "RSA-OAEP", "enc": "A128GCM"}),
         "Not Authenticated: Not able to parse token"),
        (make_token(live, private, private.public(), jwe_header={"alg": "RSA-OAEP-256", "enc": "A256GCM"}),
         "Not Authenticated: Not able to parse token"),
        (make_token(live, private, other_key.public()), "Not Authenticated: Could not decrypt token"),
        (make_token(None, private, private.public(), payload=json.dumps(live)),
         "Not Authenticated: token signature invalid"),
        (make_token(live, private, private.public(), jws_header={"alg": "RS256", "typ": "JWT"}),
         "Not Authenticated: token signature invalid"),
        (make_token(live, other_key, private.public()), "Not Authenticated: Could not parse token claims"),
        (make_token(None, private, private.public(), payload=bad_signature),
         "Not Authenticated: Could not parse token claims"),
        (make_token("not an object", private, private.public()), "Not Authenticated: Could not parse token claims"),
        (make_token({"sessionsInfoMap": {"db": entry("db", now - 1, now + 3600)}}, private, private.public()),
         "Not Authenticated: Auth token expired"),
        (good, ""),
    ]
    for token, error in cases:
        assert validate(path, token, "db")["error"] == error, token


def test_lookup_failures_come_with_claims(key):
    private, path = key
    now = int(time.time())
    token = make_token({"username": "u", "sessionsInfoMap": {"db": entry("db", now + 60, now + 3600)}},
                       private, private.public())
    result = validate(path, token, "other")
    assert result["error"] == "Could not find SessionInfo: No session for given DB context 'other'"
    assert result["claims"]["username"] == "u"
    empty = validate(path, make_token({"username": "u"}, private, private.public()), "")
    assert empty["error"] == "Could not retrieve implicit SessionInfo"
