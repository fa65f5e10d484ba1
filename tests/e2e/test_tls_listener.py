"""The HTTPS listener against openssl and curl: versions, suites, curves, client certificates, redirect."""
import glob
import os
import subprocess
import tempfile

import pytest

from harness import free_port, run_to_exit
from server_client import make_certificate, start_server, tls_options


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


@pytest.fixture(scope="module")
def pki():
    """A CA, a server certificate for 127.0.0.1 and a client certificate, both signed by the CA."""
    d = tempfile.mkdtemp(prefix="sorvane-pki-")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=test-ca",
            "-keyout", "ca.key", "-out", "ca.pem", cwd=d)
    with open(os.path.join(d, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    for name in ("server", "client"):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={name}", "-keyout", f"{name}.key",
                "-out", f"{name}.csr", cwd=d)
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "2", "-extfile", "san.ext", "-out", f"{name}.pem", cwd=d)
    make_certificate(d, "stranger", alt_names=())
    with open(os.path.join(d, "garbage.pem"), "w") as f:
        f.write("-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n")
    return d


def start_fails(*args):
    """Runs a start that must fail; returns its exit status and what it wrote to standard error and its logs."""
    workdir = tempfile.mkdtemp(prefix="sorvane-fail-")
    status, out, err = run_to_exit(["--port", str(free_port()), *args], workdir=workdir)
    logs = glob.glob(os.path.join(workdir, "data", "log", "*"))
    text = err + "".join(open(path, errors="replace").read() for path in logs if os.path.isfile(path))
    return status, text


def https(pki):
    """The options of an HTTPS listener with the server certificate that the CA signed."""
    return tls_options((f"{pki}/server.pem", f"{pki}/server.key"))


def handshake(port, *args):
    """True when openssl completes a handshake with the given client options."""
    proc = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", *args],
                          input=b"", capture_output=True, timeout=20)
    out = proc.stdout.decode(errors="replace")
    return proc.returncode == 0 and "Cipher is (NONE)" not in out and "Cipher is" in out


def curl(*args):
    proc = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", *args], capture_output=True,
                          timeout=20)
    return proc.stdout.decode()


def test_defaults_take_tls12_and_tls13_and_refuse_older(pki):
    with start_server(*https(pki)) as s:
        assert curl("--cacert", f"{pki}/ca.pem", f"https://127.0.0.1:{s.port}/health") == "200"
        assert handshake(s.port, "-tls1_2")
        assert handshake(s.port, "-tls1_3")
        assert not handshake(s.port, "-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0")
        _, out, _ = s.stop()
        assert f"⇨ https server started on [::]:{s.port}" in out


def test_version_bounds_and_suite_choice(pki):
    suites = "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256,TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384"
    with start_server(*https(pki), "--max-tls-version=VersionTLS12", f"--tls-cipher-suites={suites}") as s:
        assert not handshake(s.port, "-tls1_3")
        assert handshake(s.port, "-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384")
        assert not handshake(s.port, "-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305")


def test_a_minimum_that_is_no_table_name_leaves_the_library_default(pki):
    with start_server(*https(pki), "--min-tls-version=TLS1.2") as s:
        assert handshake(s.port, "-tls1_2")


@pytest.mark.parametrize("name", ["X25519", "x25519"])
def test_curve_preference(pki, name):
    with start_server(*https(pki), f"--tls-curves={name}") as s:
        assert handshake(s.port, "-tls1_3", "-groups", "X25519")
        assert not handshake(s.port, "-tls1_3", "-groups", "P-256")


def test_a_suite_list_that_http2_cannot_use_ends_the_start(pki):
    status, err = start_fails(*https(pki), "--tls-cipher-suites=TLS_RSA_WITH_AES_256_GCM_SHA384")
    assert status == 1
    assert "HTTP/2-required" in err


def test_unreadable_certificate_ends_the_start(pki):
    status, err = start_fails("--enable-https", f"--cert={pki}/missing.pem",
                                  f"--key={pki}/server.key")
    assert status == 1
    assert "Failed to configure TLS server: open " in err


def test_mismatched_key_ends_the_start(pki):
    status, err = start_fails("--enable-https", f"--cert={pki}/server.pem",
                                  f"--key={pki}/client.key")
    assert status == 1
    assert "Could not build TLSConfig: " in err


def test_client_certificates_are_required_and_verified(pki):
    with start_server(*https(pki), "--enable-https-authentication", f"--peer-cert={pki}/ca.pem") as s:
        url = f"https://127.0.0.1:{s.port}/health"
        assert curl("--cacert", f"{pki}/ca.pem", "--cert", f"{pki}/client.pem", "--key", f"{pki}/client.key",
                    url) == "200"
        assert curl("--cacert", f"{pki}/ca.pem", url) == "000"
        # A certificate that the CA did not sign does not do either.
        assert curl("--cacert", f"{pki}/ca.pem", "--cert", f"{pki}/stranger.pem", "--key", f"{pki}/stranger.key",
                    url) == "000"


def test_a_peer_file_without_certificates_lets_no_client_in(pki):
    with start_server(*https(pki), "--enable-https-authentication", f"--peer-cert={pki}/garbage.pem") as s:
        assert curl("--cacert", f"{pki}/ca.pem", "--cert", f"{pki}/client.pem", "--key", f"{pki}/client.key",
                    f"https://127.0.0.1:{s.port}/health") == "000"


def test_an_unreadable_peer_file_ends_the_start(pki):
    status, err = start_fails(*https(pki), "--enable-https-authentication", f"--peer-cert={pki}/nothing.pem")
    assert status == 1
    assert "Error opening peer file:open " in err
    assert f"no such file or directory{pki}/nothing.pem" in err


def test_redirect_listener_sends_plain_http_to_https(pki):
    redirect_port = free_port()
    with start_server(*https(pki), "--enable-https-redirect", f"--http-to-https-redirect-port={redirect_port}") as s:
        for target, location in [("/a/b?x=1", f"https://localhost:{s.port}/a/b?x=1"),
                                 ("/a/b", f"https://localhost:{s.port}/a/b")]:
            proc = subprocess.run(["curl", "-s", "-D", "-", "-o", "/dev/null", "-H", "Host: localhost:6280",
                                   f"http://127.0.0.1:{redirect_port}{target}"], capture_output=True, timeout=20)
            head = proc.stdout.decode()
            assert head.startswith("HTTP/1.1 307")
            assert f"Location: {location}\r\n" in head
        # POST too, whatever the path.
        proc = subprocess.run(["curl", "-s", "-D", "-", "-o", "/dev/null", "-X", "POST", "-d", "x",
                               f"http://127.0.0.1:{redirect_port}/anything"], capture_output=True, timeout=20)
        assert proc.stdout.decode().startswith("HTTP/1.1 307")
