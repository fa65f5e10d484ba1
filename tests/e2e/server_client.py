"""The built server as the end-to-end tests start it and speak to it: one way to start it (against the stand-in
database service, with a token key, a front end of the test's own, TLS), a small HTTP client with explicit Cookie
and Referer headers that keeps every Set-Cookie, the login, the placeholder session identifier, and the auth
token's layers opened and sealed with jwcrypto."""
import http.client
import json
import os
import subprocess
import tempfile

from jwcrypto import jwe, jws
from standin import DEFAULT_DATABASE, DEMO_PASSWORD, DEMO_USER

from harness import Server

AUTH_COOKIE = "zum"
# What a front end in token mode sends wherever a session identifier goes; the server puts the real one in.
SUBSTITUTE = "QHQZKJG_DQTM_NAFTHKY_DN"


# ---- starting the server ------------------------------------------------------------------------------------------

def server_args(standin):
    """Server options that point the server at the stand-in database service `standin`."""
    return ["--backend-url", standin.json_url, "--binary-backend-url", standin.binary_url]


def start_server(*options, standin=None, key=None, frontend=None, workdir=None, env=None, port=None, wait=True):
    """The built server on a free loopback port (or `port`) with the given command-line options, in `workdir` (a
    fresh folder when None, removed when the server is closed). With `standin` it talks to that database service;
    with `key` (the token key fixture) it seals its auth tokens with that key pair; `frontend` (name: text or bytes)
    is written to the working folder's frontend/, where the server looks for its front end by default. Use it in
    a `with` block: the server stops on leaving."""
    if frontend is not None:
        workdir = workdir or tempfile.mkdtemp(prefix="sorvane-")
        write_files(os.path.join(workdir, "frontend"), frontend)
    args = [*(server_args(standin) if standin is not None else []),
            *(["--jwt-key-file", key.path] if key is not None else []), *options]
    return Server(args=args, env=env, workdir=workdir, port=port, wait=wait)


def write_files(folder, files):
    """Writes `files` (relative name: text or bytes) below `folder`, making the folders they need."""
    for name, content in files.items():
        path = os.path.join(str(folder), name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)


def make_certificate(folder, name="localhost", alt_names=("IP:127.0.0.1", "DNS:localhost")):
    """A self-signed certificate for `name` (and `alt_names`, when any) and its key, as `name`.pem and `name`.key
    in `folder`: (certificate path, key path)."""
    extra = ["-addext", "subjectAltName=" + ",".join(alt_names)] if alt_names else []
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={name}",
                    "-keyout", f"{name}.key", "-out", f"{name}.pem", *extra], cwd=folder, check=True,
                   capture_output=True)
    return os.path.join(str(folder), f"{name}.pem"), os.path.join(str(folder), f"{name}.key")


def tls_options(certificate):
    """The options that turn the server's listener to HTTPS with `certificate` (certificate path, key path)."""
    certificate_file, key_file = certificate
    return ["--enable-https", f"--cert={certificate_file}", f"--key={key_file}"]


# ---- speaking to it -----------------------------------------------------------------------------------------------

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


class Login:
    """A login's answer, its auth token and the Cookie header that carries it."""

    def __init__(self, answer):
        self.answer = answer
        self.token = answer.cookies[AUTH_COOKIE]["value"]
        self.cookie = f"{AUTH_COOKIE}={self.token}"

    def session_id(self, key, db=DEFAULT_DATABASE):
        """The database session of `db` that the token holds, read with the token key fixture `key`."""
        return open_token(self.token, key.jwk)["sessionsInfoMap"][db]["sessionId"]


def login(server, db=DEFAULT_DATABASE, user=DEMO_USER, password=DEMO_PASSWORD, referer=None, cookie=None):
    """Logs `user` in to `db` through POST /session/create (sending `cookie` and `referer` when given); the login
    must succeed."""
    answer = request(server, "POST", "/session/create", {"username": user, "password": password, "dbName": db},
                     cookie=cookie, referer=referer)
    assert answer.status == 201, answer.text
    return Login(answer)


# ---- the auth token -----------------------------------------------------------------------------------------------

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
