"""A token key pair per test module: the jwcrypto key and the PEM file the server reads with --jwt-key-file."""
import pytest
from jwcrypto import jwk


@pytest.fixture(scope="module")
def key(tmp_path_factory):
    private = jwk.JWK.generate(kty="RSA", size=2048)
    path = tmp_path_factory.mktemp("key") / "jwt.pem"
    path.write_bytes(private.export_to_pem(private_key=True, password=None))
    return private, str(path)
