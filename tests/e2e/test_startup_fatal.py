"""Every start-up failure: status 1 and one fatal line, on standard error before the log files exist and as
the last line of the new ALL file afterwards."""
import json
import os

import pytest

from startup_support import (all_log_lines, log_folder, logfmt_level, logfmt_message, make_ec_key, make_rsa_key,
                             run_to_exit)


def write(path, content):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(content)
    return str(path)


# Each case: (name, build(workdir) -> (args, env), the expected fatal message or its prefix ending in "...").
BEFORE_LOG_FILES = [
    ("missing config file", lambda d: (["--config", "nope.toml"], {}),
     "Error reading config file: open nope.toml: no such file or directory"),
    ("config file from the environment that is not TOML",
     lambda d: ([], {"VELMAR_CONFIG": write(d / "bad.toml", "[web\nport = 1\n")}),
     "Error reading config file: ..."),
    ("empty config path", lambda d: (["--config="], {}), "Error reading config file: ..."),
    ("short credential key", lambda d: (["--encryption-key-file-path", write(d / "k", "k" * 31 + "\n")], {}),
     "Error setting encrypted credentials key: encryption key must be 256 bits in length. Retrieved 248 bits from file"),
    ("long credential key", lambda d: ([], {"VELMAR_WEB_ENCRYPTION-KEY-FILE-PATH": write(d / "k", "k" * 33)}),
     "Error setting encrypted credentials key: encryption key must be 256 bits in length. Retrieved 264 bits from file"),
    ("missing credential key", lambda d: (["--encryption-key-file-path", "absent.key"], {}),
     "Error setting encrypted credentials key: open absent.key: no such file or directory"),
]


@pytest.mark.parametrize("name,build,expected", BEFORE_LOG_FILES, ids=[c[0] for c in BEFORE_LOG_FILES])
def test_failure_before_the_log_files_is_on_standard_error_only(tmp_path, name, build, expected):
    args, env = build(tmp_path)
    status, out, err = run_to_exit(args, tmp_path, env)
    assert status == 1
    lines = err.splitlines()
    assert logfmt_level(lines[-1]) == "fatal"
    assert_message(logfmt_message(lines[-1]), expected)
    assert not os.path.exists(log_folder(tmp_path)), "no log file is left behind"


def test_log_file_that_cannot_be_opened(tmp_path):
    (tmp_path / "data").write_text("a file where the data folder should be")
    status, out, err = run_to_exit([], tmp_path)
    assert status == 1
    assert_message(logfmt_message(err.splitlines()[-1]), "Error opening ALL log file: open data/log/sorvane...")


def saml_servers_list(d):
    write(d / "frontend" / "servers.json", json.dumps([{"SAMLurl": "http://idp:port/"}]))
    return [], {}


AFTER_LOG_FILES = [
    ("backend url", lambda d: (["--backend-url", "http://db:x"], {}),
     'Could not parse Backend URL: parse "http://db:x": invalid port ":x" after host'),
    ("binary backend url", lambda d: ([], {"VELMAR_WEB_BINARY-BACKEND-URL": "http://[::1"}),
     'Could not parse Binary Backend URL: parse "http://[::1": missing \']\' in host'),
    ("notebook url", lambda d: (["--jupyter-url", "http://a b/"], {}),
     'Could not parse Jupyter URL: parse "http://a b/": invalid character " " in host name'),
    ("notebook desktop url", lambda d: (["--jupyter-desktop-url", "http://h/%zz"], {}),
     'Could not parse Jupyter Desktop URL: parse "http://h/%zz": invalid URL escape "%zz"'),
    ("saml url", saml_servers_list, 'Could not parse SAML URL: parse "http://idp:port/": invalid port ":port" after host'),
    ("reverse proxy without colon", lambda d: (["--reverse-proxy", "api"], {}),
     "Could not parse reverse proxy string: api"),
    ("reverse proxy without path", lambda d: (["--reverse-proxy", ":http://h"], {}),
     "Zero-length path passed for reverse proxy: :http://h"),
    ("reverse proxy without scheme", lambda d: (["--reverse-proxy", "api://h/x"], {}),
     "Missing URL scheme, need full URL including http/https: //h/x"),
    ("reverse proxy with a bad url", lambda d: (["--reverse-proxy", "ok:http://h,api:http://h:x"], {}),
     'parse "http://h:x": invalid port ":x" after host'),
    ("temporary folder", lambda d: (["--tmpdir", write(d / "plain-file", "") + "/sub"], {}),
     "Could not create temp dir: mkdir ..."),
    ("elliptic-curve token key", lambda d: (["-j", make_ec_key(d / "ec.pem")], {}),
     "Could not parse keys for encryption: Unable to cast key to RSA key"),
    ("token key file without a key", lambda d: (["-j", write(d / "empty.pem", "nothing here\n")], {}),
     "Could not parse keys for encryption: no PEM block found in ..."),
    ("missing token key file", lambda d: (["--jwt-key-file", "absent.pem"], {}),
     "Could not parse keys for encryption: open absent.pem: no such file or directory"),
    ("ultra-secure mode without an allowed origin",
     lambda d: (["--ultra-secure-mode", "-j", make_rsa_key(d / "jwt.pem")], {}),
     "--secure-acao-uri value required in order to enable --ultra-secure-mode"),
]


@pytest.mark.parametrize("name,build,expected", AFTER_LOG_FILES, ids=[c[0] for c in AFTER_LOG_FILES])
def test_failure_after_the_log_files_is_the_last_line_of_the_all_file(tmp_path, name, build, expected):
    args, env = build(tmp_path)
    status, out, err = run_to_exit(args, tmp_path, env)
    assert status == 1
    last = all_log_lines(tmp_path)[-1]
    assert logfmt_level(last) == "fatal"
    assert_message(logfmt_message(last), expected)
    assert "level=fatal" not in err


def assert_message(message, expected):
    if expected.endswith("..."):
        assert message.startswith(expected[:-3]), message
    else:
        assert message == expected
