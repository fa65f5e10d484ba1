"""A small HTTP client for the session tests: explicit Cookie and Referer headers, every Set-Cookie kept."""
import base64
import http.client
import json

from jwcrypto import jwe, jws


class Answer:
    def __init__(self, response):
        self.status = response.status
        self.body = response.read()
        self.headers = response.headers
        self.cookies = {}
        for line in response.headers.get_all("Set-Cookie") or []:
            name, _, rest = line.partition("=")
            value, _, attributes = rest.partition(";")
            self.cookies[name] = {"value": value, "attributes": [a.strip() for a in attributes.split(";") if a.strip()],
                                  "line": line}

    @property
    def text(self):
        return self.body.decode()

    def json(self):
        return json.loads(self.body)

    def deleted(self, name):
        cookie = self.cookies.get(name)
        return cookie is not None and cookie["value"] == "" and "Expires=Thu, 01 Jan 1970 00:00:00 GMT" in cookie["line"]


def request(server, method, path, body=None, cookie=None, referer=None, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
    all_headers = dict(headers or {})
    if cookie is not None:
        all_headers["Cookie"] = cookie
    if referer is not None:
        all_headers["Referer"] = referer
    if isinstance(body, (dict, list)):
        body = json.dumps(body)
        all_headers.setdefault("Content-Type", "application/json")
    try:
        connection.request(method, path, body=body, headers=all_headers)
        return Answer(connection.getresponse())
    finally:
        connection.close()


def open_token(token, key):
    """The claims of an auth token, checked layer by layer with jwcrypto."""
    outer = jwe.JWE()
    outer.deserialize(token, key=key)
    inner = jws.JWS()
    inner.deserialize(outer.payload.decode())
    inner.verify(key.public(), alg="PS256")
    return json.loads(inner.payload)


def seal_token(claims, key):
    """A token made by jwcrypto with the server's key pair."""
    signed = jws.JWS(json.dumps(claims).encode())
    signed.add_signature(key, protected={"alg": "PS256", "typ": "JWT"})
    sealed = jwe.JWE(signed.serialize(compact=True).encode(), protected={"alg": "RSA-OAEP", "enc": "A256GCM"})
    sealed.add_recipient(key.public())
    return sealed.serialize(compact=True)


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()
