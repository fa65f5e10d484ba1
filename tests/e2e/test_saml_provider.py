"""SAML login with a real identity provider: pysaml2's signed, unsigned and encrypted responses and its failure
responses through the built server, and headless Chromium going through the provider on another site."""
import re

import pytest
from selenium.common.exceptions import TimeoutException, WebDriverException
from selenium.webdriver.support.ui import WebDriverWait

from browser import chromium
from saml_login_server import ERROR_PAGE, SAML_USER, SamlServer
from saml_provider import RESPONSE_FORMS, Provider, ProviderSite, encode, spki_hash
from server_client import make_certificate, open_token, tls_options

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


def test_every_response_form_reaches_the_database_server(saml, standin, key, provider):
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


def test_a_provider_failure_is_logged_with_its_status(saml, standin, provider):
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


# ---- a browser, with the provider on another site ------------------------------------------------------------

SITES = ["app.example", "idp.example", "plain.example"]


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    """One certificate for every test site."""
    return make_certificate(tmp_path_factory.mktemp("web-certificate"), "web", [f"DNS:{site}" for site in SITES])


@pytest.fixture(scope="module")
def browser(certificate):
    """Chromium that finds every test site on loopback and trusts the test certificate."""
    rules = ",".join(f"MAP {site} 127.0.0.1" for site in SITES)
    with chromium([f"--host-resolver-rules={rules}",
                   f"--ignore-certificate-errors-spki-list={spki_hash(certificate[0])}"]) as driver:
        yield driver


class Round:
    """The server in ultra-secure mode at `server_site`, the provider's site at idp.example, and the stand-in
    accepting every response the provider makes."""

    def __init__(self, standin, key, tmp_path, provider, certificate, https):
        scheme, server_site = ("https", "app.example") if https else ("http", "plain.example")
        tls = [certificate[0], certificate[1]] if https else [None, None]
        self.site = ProviderSite(provider, lambda posted: standin.add_saml_response(posted, SAML_USER), *tls)
        args = ["--ultra-secure-mode", f"--secure-acao-uri={scheme}://{server_site}"]
        if https:
            args += tls_options(certificate)
        self.server = SamlServer(standin, key, tmp_path, f"{scheme}://idp.example:{self.site.port}/sso", args=args)
        (tmp_path / "frontend" / "saml-error.html").write_text("<html><body>could not log in</body></html>")
        self.origin = f"{scheme}://{server_site}:{self.server.port}"
        self.site.post_url = self.origin + "/saml-post"

    def close(self):
        self.server.close()
        self.site.close()


def visit(driver, url):
    """Starts the browser on `url`; a browser caught in a loop of navigations never finishes loading."""
    try:
        driver.get(url)
    except TimeoutException:
        pass


def settled(driver, url, text):
    """Waits until the browser shows `url` with `text` in its page (looking is refused while it navigates)."""
    WebDriverWait(driver, 30, ignored_exceptions=[WebDriverException]).until(
        lambda d: d.current_url == url and text in d.page_source
        and d.execute_script("return document.readyState") == "complete")


def test_an_ultra_secure_login_lands_with_its_cookie_after_one_provider_round(browser, standin, key, tmp_path,
                                                                              provider, certificate):
    login = Round(standin, key, tmp_path, provider, certificate, https=True)
    try:
        target = login.origin + "/velmar/dashboards?tab=2"
        visit(browser, target)
        settled(browser, target, "front")
        cookie = browser.get_cookie("zum")
        assert cookie is not None and cookie["sameSite"] == "Strict" and cookie["secure"]
        assert login.site.rounds == 1 and len(standin.calls("connect")) == 1
        visit(browser, login.origin + "/velmar/sql-editor")  # the login holds: no second round
        settled(browser, login.origin + "/velmar/sql-editor", "front")
        assert login.site.rounds == 1
    finally:
        login.close()


def test_a_browser_that_keeps_no_login_stops_at_the_error_page(browser, standin, key, tmp_path,
                                                               provider, certificate):
    # Over plain HTTP the browser refuses the Secure auth cookie of ultra-secure mode: every round lands
    # without a login, as in a browser that drops the cookie.
    loop = Round(standin, key, tmp_path, provider, certificate, https=False)
    try:
        visit(browser, loop.origin + "/velmar/dashboards")
        settled(browser, loop.origin + ERROR_PAGE, "could not log in")
        assert browser.get_cookie("zum") is None
        assert loop.site.rounds == 5 and len(standin.calls("connect")) == 5
        assert loop.server.logs("error")[-1] == ("Browser came back from the SAML provider without a login 5 times "
                                                 "in a row, showing the SAML error page instead")
        visit(browser, loop.origin + "/velmar/dashboards")  # within the minute: not sent round again
        settled(browser, loop.origin + ERROR_PAGE, "could not log in")
        assert loop.site.rounds == 5
    finally:
        loop.close()
