"""The fixtures every end-to-end test module may ask for by name: the stand-in database service, the auth token's
key pair, the server against them, a working folder, a TLS certificate, headless Chromium and the server set up for SAML login. A
module that needs a server of another kind defines its own `server` fixture, which takes the place of this one."""
import collections

import pytest
from jwcrypto import jwk
from standin import StandIn

from browser import chromium
from saml_login_server import SamlServer
from server_client import make_certificate, start_server

# The key as jwcrypto uses it, and the PEM file the server reads with --jwt-key-file.
TokenKey = collections.namedtuple("TokenKey", "jwk path")


@pytest.fixture
def standin():
    """A fresh stand-in on free loopback ports, stopped after the test."""
    with StandIn() as service:
        yield service


@pytest.fixture(scope="module")
def module_standin():
    """One stand-in for the whole test module, for modules whose servers live as long."""
    with StandIn() as service:
        yield service


@pytest.fixture
def server(standin, key):
    """The server in legacy mode against the test's own stand-in, sealing its tokens with the module's key."""
    with start_server(standin=standin, key=key) as running:
        yield running


@pytest.fixture
def workdir(tmp_path):
    """A working folder of the test's own with empty data/ and frontend/ folders, for files that must be there
    before the server starts."""
    for folder in ("data", "frontend"):
        (tmp_path / folder).mkdir()
    return str(tmp_path)


@pytest.fixture(scope="module")
def key(tmp_path_factory):
    """A token key pair per test module."""
    private = jwk.JWK.generate(kty="RSA", size=2048)
    path = tmp_path_factory.mktemp("key") / "jwt.pem"
    path.write_bytes(private.export_to_pem(private_key=True, password=None))
    return TokenKey(private, str(path))


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    """A self-signed certificate for 127.0.0.1 and localhost: (certificate path, key path)."""
    return make_certificate(tmp_path_factory.mktemp("tls"))


@pytest.fixture(scope="module")
def browser():
    """One headless Chromium for the test module."""
    with chromium() as driver:
        yield driver


@pytest.fixture
def saml(standin, key, tmp_path):
    """The server whose servers list names a SAML identity provider, in the test's own folder."""
    server = SamlServer(standin, key, tmp_path)
    yield server
    server.close()
