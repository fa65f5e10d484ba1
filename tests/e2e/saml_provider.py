"""A real SAML identity provider for the tests: pysaml2 (Debian's python3-pysaml2, signing and encrypting with
xmlsec1) makes the responses, and a small web site of its own on another host name hands them to the browser
in pysaml2's auto-posting form, as an identity provider does."""
import base64
import http.server
import ssl
import subprocess
import threading
import urllib.parse

from saml2 import BINDING_HTTP_POST
from saml2.config import IdPConfig, SPConfig
from saml2.metadata import entity_descriptor
from saml2.pack import http_form_post_message
from saml2.saml import NAMEID_FORMAT_EMAILADDRESS, NameID
from saml2.server import Server as Pysaml2Server

from server_client import make_certificate

PROVIDER_ENTITY = "https://idp.example/idp"
SERVICE_ENTITY = "https://app.example/sorvane"
PASSWORD_CONTEXT = "urn:oasis:names:tc:SAML:2.0:ac:classes:Password"
NAME_ID = "alice@example.com"

# How the provider builds a login's response: pysaml2's own arguments for each form.
RESPONSE_FORMS = {
    "unsigned": {},
    "signed response": {"sign_response": True},
    "signed assertion": {"sign_assertion": True},
    "encrypted assertion": {"encrypt_assertion": True},
    "encrypted assertion, signed response": {"encrypt_assertion": True, "sign_response": True},
}


def spki_hash(certificate):
    """The base64 SHA-256 of a certificate's public key, as Chromium's --ignore-certificate-errors-spki-list
    takes it."""
    public = subprocess.run(["openssl", "x509", "-pubkey", "-noout", "-in", certificate], check=True,
                            capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=public, check=True,
                         capture_output=True).stdout
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=der, check=True,
                            capture_output=True).stdout
    return base64.b64encode(digest).decode()


class Provider:
    """pysaml2 as the identity provider of one service provider, whose encryption certificate it knows from
    the service provider's metadata."""

    def __init__(self, folder, consumer_url="https://app.example/saml-post"):
        self.consumer_url = consumer_url
        idp_cert, idp_key = make_certificate(folder, "idp-signing", alt_names=())
        sp_cert, sp_key = make_certificate(folder, "sp-encryption", alt_names=())
        with open(sp_cert) as f:
            self.encryption_certificate = f.read()
        service = SPConfig()
        service.load({"entityid": SERVICE_ENTITY, "key_file": sp_key, "cert_file": sp_cert,
                      "encryption_keypairs": [{"key_file": sp_key, "cert_file": sp_cert}],
                      "service": {"sp": {"endpoints": {
                          "assertion_consumer_service": [(consumer_url, BINDING_HTTP_POST)]}}}})
        config = IdPConfig()
        config.load({"entityid": PROVIDER_ENTITY, "key_file": idp_key, "cert_file": idp_cert,
                     "metadata": {"inline": [str(entity_descriptor(service))]},
                     "service": {"idp": {"endpoints": {
                         "single_sign_on_service": [(PROVIDER_ENTITY + "/sso", BINDING_HTTP_POST)]}}}})
        self.idp = Pysaml2Server(config=config)

    def response(self, form="signed response", name_id=NAME_ID):
        """A fresh login response of one of RESPONSE_FORMS: its XML."""
        args = dict(RESPONSE_FORMS[form])
        if args.get("encrypt_assertion"):
            args["encrypt_cert_assertion"] = self.encryption_certificate
        return str(self.idp.create_authn_response(
            {"mail": [name_id]}, None, self.consumer_url, SERVICE_ENTITY,
            name_id=NameID(format=NAMEID_FORMAT_EMAILADDRESS, text=name_id),
            authn={"class_ref": PASSWORD_CONTEXT}, **args))

    def failure(self, status, message):
        """A response that reports a failed login: top-level Responder, `status` as the second-level code."""
        return str(self.idp.create_error_response(None, self.consumer_url, (status, message)))


def encode(xml):
    """The response as the HTTP-POST binding carries it."""
    return base64.b64encode(xml.encode()).decode()


def answer_page(handler, page):
    """Answers a provider's request handler with an HTML page (bytes)."""
    handler.send_response(200)
    handler.send_header("Content-Type", "text/html; charset=UTF-8")
    handler.send_header("Content-Length", str(len(page)))
    handler.end_headers()
    handler.wfile.write(page)


class ProviderSite:
    """The provider's web site (HTTPS when given a certificate and key): GET /sso makes a fresh response, tells
    `on_response` its posted text (the database server must know it), and answers pysaml2's page that posts
    it, with the relay it was given, to `post_url`."""

    def __init__(self, provider, on_response, certificate=None, key=None):
        site = self
        self.post_url = ""
        self.rounds = 0  # pages the browser came to: login rounds

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                address = urllib.parse.urlsplit(self.path)
                if address.path != "/sso":  # the browser's own requests, such as /favicon.ico
                    self.send_error(404)
                    return
                if self.headers.get("Sec-Fetch-Dest", "document") == "document":  # not a favicon fetch
                    site.rounds += 1
                query = urllib.parse.parse_qs(address.query)
                xml = provider.response()
                on_response(encode(xml))  # what the form posts: pysaml2 encodes it the same way
                page = http_form_post_message(xml, site.post_url, query.get("RelayState", [""])[0],
                                              typ="SAMLResponse")["data"].encode()
                answer_page(self, page)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        if certificate:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(certificate, key)
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
