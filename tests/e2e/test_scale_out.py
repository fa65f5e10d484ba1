"""Two servers behind nginx (round robin, no stickiness) that read one token key file and one credential key:
a login made through either one holds on both, and each request may land on either."""
import os
import re
import shutil
import subprocess
import time

import pytest
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from thrift.Thrift import TMessageType
from thrift.protocol import TBinaryProtocol, TJSONProtocol
from thrift.transport import TTransport

from harness import free_port, wait_for_port
from server_client import DEMO_PASSWORD, DEMO_USER, SUBSTITUTE, open_token, request, start_server
from standin import load_generated_code

NGINX = shutil.which("nginx", path=os.environ.get("PATH", "") + os.pathsep + "/usr/sbin")
pytestmark = pytest.mark.skipif(NGINX is None, reason="nginx is not installed (Debian package nginx-light)")

CREDENTIAL_KEY = b"fedcba9876543210fedcba9876543210"
PROTOCOLS = {"binary": (TBinaryProtocol.TBinaryProtocolFactory(), "application/vnd.apache.thrift.binary"),
             "json": (TJSONProtocol.TJSONProtocolFactory(), "application/vnd.apache.thrift.json")}
ACCESS_REQUEST = re.compile(r'"(\S+) (\S+) HTTP/1\.[01]" (\d{3}) ')

service, _ = load_generated_code()


# ---- the two instances and the load balancer ------------------------------------------------------------------

def nginx_conf(folder, port, upstream_ports):
    servers = " ".join(f"server 127.0.0.1:{p};" for p in upstream_ports)
    # One worker keeps the round robin in one place; a failed request is not tried again on the other instance,
    # so each answer comes from the instance whose access log shows it.
    return f"""worker_processes 1;
daemon off;
pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  upstream sorvane {{ {servers} }}
  server {{
    listen 127.0.0.1:{port};
    location / {{
      proxy_pass http://sorvane;
      proxy_http_version 1.1;
      proxy_set_header Host $http_host;
      proxy_next_upstream off;
    }}
  }}
}}
"""


class Nginx:
    """nginx in front of the given loopback ports, its files in `folder`; `port` is where it listens."""

    def __init__(self, folder, upstream_ports):
        conf = folder / "nginx.conf"
        # A port found free can be taken by another test before nginx binds it: then try another one.
        for attempt in range(5):
            self.port = free_port()
            conf.write_text(nginx_conf(folder, self.port, upstream_ports))
            self.proc = subprocess.Popen([NGINX, "-p", str(folder), "-c", str(conf), "-e", str(folder / "error.log")],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_for_port(self.port, proc=self.proc)
                return
            except RuntimeError:
                if attempt == 4:
                    raise RuntimeError((folder / "error.log").read_text())

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def instances(standin, key, tmp_path):
    credential_key = tmp_path / "credentials.key"
    credential_key.write_bytes(CREDENTIAL_KEY)
    options = ["--encryption-key-file-path", str(credential_key), "--enable-legacy-auth=false"]
    with start_server(*options, standin=standin, key=key) as first, \
            start_server(*options, standin=standin, key=key) as second:
        yield first, second


@pytest.fixture
def balancer(instances, tmp_path):
    folder = tmp_path / "nginx"
    folder.mkdir()
    front = Nginx(folder, [server.port for server in instances])
    yield front
    front.close()


# ---- calls -----------------------------------------------------------------------------------------------------

def thrift(front, protocol, method, args, cookie=None, marker=""):
    """One call of `method` through `front`; gives the HTTP answer and the decoded result record."""
    factory, content_type = PROTOCOLS[protocol]
    buffer = TTransport.TMemoryBuffer()
    writer = factory.getProtocol(buffer)
    writer.writeMessageBegin(method, TMessageType.CALL, 7)
    args.write(writer)
    writer.writeMessageEnd()
    answer = request(front, "POST", "/?" + marker, body=buffer.getvalue(), cookie=cookie,
                     referer=f"http://127.0.0.1:{front.port}/velmar/sql-editor",
                     headers={"Content-Type": content_type})
    assert answer.status == 200, (marker, answer.text)
    reader = factory.getProtocol(TTransport.TMemoryBuffer(answer.body))
    assert reader.readMessageBegin() == (method, TMessageType.REPLY, 7), marker
    result = getattr(service, f"{method}_result")()
    result.read(reader)
    return answer, result


def seal(text):
    nonce = os.urandom(12)
    return (nonce + AESGCM(CREDENTIAL_KEY).encrypt(nonce, text.encode(), None)).hex()


def served_markers(servers, markers, timeout=10.0):
    """Per server, the markers among `markers` that its access log shows, each with its status; waits until
    every marker has been logged by some server."""
    paths = [os.path.join(server.workdir, "data", "log", "velmar_web_server.ACCESS") for server in servers]
    deadline = time.time() + timeout
    while True:
        served = []
        for path in paths:
            with open(path, encoding="utf-8") as log:
                found = (ACCESS_REQUEST.search(line) for line in log)
                served.append({m.group(2).partition("?")[2]: int(m.group(3)) for m in found
                               if m and m.group(2).partition("?")[2] in markers})
        if set(markers) <= set().union(*served) or time.time() > deadline:
            return served
        time.sleep(0.05)


# ---- the test --------------------------------------------------------------------------------------------------

def test_one_login_serves_calls_on_both_instances(instances, balancer, standin, key):
    login = request(balancer, "POST", "/session/create?step=login",
                    {"username": DEMO_USER, "password": DEMO_PASSWORD, "dbName": "velmar"})
    assert login.status == 201, login.text
    token = login.cookies["zum"]["value"]
    claims = open_token(token, key[0])
    real_session = claims["sessionsInfoMap"]["velmar"]["sessionId"]
    standin.clear_calls()

    # Three kinds of request a round: with round robin over two instances each kind lands on both in turn.
    markers = {"step=login": "login"}
    for round_number in range(4):
        nonce = f"round-{round_number}"
        for protocol in ("binary", "json"):
            marker = f"step={protocol}-{round_number}"
            answer, result = thrift(balancer, protocol, "sql_execute", service.sql_execute_args(
                session=SUBSTITUTE, query="SELECT * FROM demo", column_format=False, nonce=nonce, first_n=-1,
                at_most_n=-1), cookie="zum=" + token, marker=marker)
            assert result.e is None and result.success.nonce == nonce, marker
            assert len(result.success.row_set.rows) == 4, marker
            # The renewed token, issued by whichever instance answered, goes with the next request.
            token = answer.cookies["zum"]["value"]
            renewed = open_token(token, key[0])
            assert renewed["username"] == DEMO_USER and renewed["MaxExpiry"] == claims["MaxExpiry"], marker
            assert renewed["sessionsInfoMap"]["velmar"]["sessionId"] == real_session, marker
            markers[marker] = protocol
        marker = f"step=validate-{round_number}"
        validated = request(balancer, "GET", "/session/validate?" + marker, cookie="zum=" + token,
                            referer=f"http://127.0.0.1:{balancer.port}/velmar/dashboards")
        assert (validated.status, validated.json()) == (200, {"username": DEMO_USER, "dbName": "velmar"}), marker
        markers[marker] = "validate"
    assert [call["args"]["session"] for call in standin.calls("sql_execute")] == [real_session] * 8

    # A login whose credentials arrive encrypted: both instances read them with the one credential key.
    for attempt in range(2):
        marker = f"step=connect-{attempt}"
        _, result = thrift(balancer, "binary", "connect", service.connect_args(
            user=seal(DEMO_USER), passwd=seal(DEMO_PASSWORD), dbname=seal("velmar")), marker=marker)
        assert result.success in standin.sessions(), marker
        markers[marker] = "connect"
    assert [(c["args"]["user"], c["args"]["passwd"]) for c in standin.calls("connect")] == \
        [(DEMO_USER, DEMO_PASSWORD)] * 2

    served = served_markers(instances, markers)
    assert all(status == 201 if marker == "step=login" else status == 200
               for by_instance in served for marker, status in by_instance.items()), served
    assert sorted([*served[0], *served[1]]) == sorted(markers), served  # each request served once, by one instance
    for kind in ("binary", "json", "validate", "connect"):
        assert all(any(markers[m] == kind for m in by_instance) for by_instance in served), (kind, served)
