"""The server set up for SAML login: its servers list's first entry names an identity provider, so that a GET
without a login is sent there and the provider's response is taken at /saml-post."""
import json
import urllib.parse

from server_client import request, start_server
from startup_support import all_log_lines, logfmt_level, logfmt_message

IDP = "http://idp.example/sso"
SAML_USER = "saml-user"  # the user the stand-in logs a registered response in as
ERROR_PAGE = "/saml-error.html"


class SamlServer:
    """The server with a servers list that names a SAML provider, in its own working folder."""

    def __init__(self, standin, key, workdir, saml_url=IDP, return_url=None, args=()):
        self.workdir = workdir
        first = {"SAMLurl": saml_url}
        if return_url is not None:
            first["returnUrl"] = return_url
        front_end = {"index.html": '<html><body class="app">front</body></html>', "servers.json": json.dumps([first])}
        self.server = start_server(*args, standin=standin, key=key, frontend=front_end, workdir=str(workdir))
        self.port = self.server.port
        self.url = self.server.url

    def logs(self, level=None):
        return [logfmt_message(line) for line in all_log_lines(self.workdir)
                if level is None or logfmt_level(line) == level]

    def raw_logs(self):
        return "\n".join(all_log_lines(self.workdir)) + "\n" + (self.workdir / "data" / "log" /
                                                               "velmar_web_server.ACCESS").read_text()

    def page(self, db):
        return f"{self.url}/{db}/dashboards"

    def post(self, saml_response, relay="/"):
        body = urllib.parse.urlencode({"SAMLResponse": saml_response, "RelayState": relay})
        return request(self, "POST", "/saml-post", body,
                       headers={"Content-Type": "application/x-www-form-urlencoded"})

    def close(self):
        self.server.close()
