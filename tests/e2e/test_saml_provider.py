"""SAML login with a real identity provider: pysaml2's signed, unsigned and encrypted responses and its failure
responses through the built server."""
import re

import pytest

from jwt_key_fixture import key  # noqa: F401
from saml_provider import RESPONSE_FORMS, Provider, encode
from session_client import open_token
from standin_fixture import standin  # noqa: F401
from test_saml_login import ERROR_PAGE, SAML_USER, saml  # noqa: F401

STATUS = "urn:oasis:names:tc:SAML:2.0:status:"
ENCRYPTED_ID = ('<ns1:EncryptedID><xenc:EncryptedData xmlns:xenc="http://www.w3.org/2001/04/xmlenc#" '
                'Type="http://www.w3.org/2001/04/xmlenc#Element"><xenc:CipherData><xenc:CipherValue>'
                'c2VhbGVkIGZvciB0aGUgZGF0YWJhc2Ugc2VydmVy</xenc:CipherValue></xenc:CipherData>'
                '</xenc:EncryptedData></ns1:EncryptedID>')


@pytest.fixture(scope="module")
def provider(tmp_path_factory):
    return Provider(tmp_path_factory.mktemp("saml-provider"))


def with_encrypted_name_id(xml):
    """The provider's unsigned response with its subject's NameID replaced by an EncryptedID (pysaml2 does not
    encrypt a NameID by itself)."""
    replaced, count = re.subn(r"<ns1:NameID[^>]*>[^<]*</ns1:NameID>", ENCRYPTED_ID, xml)
    assert count == 1
    return replaced


def test_every_response_form_reaches_the_database_server(saml, standin, key, provider):  # noqa: F811
    forms = [(form, provider.response(form)) for form in RESPONSE_FORMS]
    forms.append(("encrypted subject identifier", with_encrypted_name_id(provider.response("unsigned"))))
    for form, xml in forms:
        standin.clear_calls()
        posted = encode(xml)
        standin.add_saml_response(posted, SAML_USER)
        answer = saml.post(posted, "/velmar/dashboards")
        assert (answer.status, answer.headers["Location"]) == (301, "/velmar/dashboards"), form
        [connect] = standin.calls("connect")
        assert connect["args"] == {"user": "", "passwd": posted, "dbname": ""}, form
        claims = open_token(answer.cookies["zum"]["value"], key[0])
        assert claims["username"] == claims["sessionsInfoMap"]["velmar"]["Username"] == SAML_USER, form

    # The database server decides: a response it does not accept ends on the error page.
    answer = saml.post(encode(provider.response("encrypted assertion")))
    assert (answer.status, answer.headers["Location"]) == (303, ERROR_PAGE)
    assert saml.logs("error")[-1] == ("Error authenticating user via SAML: "
                                      "TDBException({ErrorMsg:Authentication failure})")


def test_a_provider_failure_is_logged_with_its_status(saml, standin, provider):  # noqa: F811
    cases = [
        (STATUS + "AuthnFailed", "wrong password",
         f"{STATUS}Responder ({STATUS}AuthnFailed): wrong password"),
        (STATUS + "RequestDenied", None, f"{STATUS}Responder ({STATUS}RequestDenied)"),
    ]
    for status, message, logged in cases:
        answer = saml.post(encode(provider.failure(status, message)))
        assert (answer.status, answer.headers["Location"]) == (303, ERROR_PAGE), status
        assert "zum" not in answer.cookies
        assert saml.logs("error")[-1] == ("Error authenticating user via SAML: "
                                          "SAML response status is not Success: " + logged)
    assert standin.calls("connect") == []
