"""The command line: --help, -h, --version and options that do not parse."""
import os
import re

import pytest

import harness
from startup_support import make_rsa_key, run_to_exit, start_and_stop, log_folder

HIDDEN = ["help", "cluster_topology", "compress", "quiet", "reverse-proxy", "enable-legacy-auth",
          "enable-intercom-metrics", "enable-pendo-metrics", "enable-posthog-metrics", "jupyter-desktop-url",
          "intercom-key", "pendo-key", "posthog-key", "custom-integration-auth", "development", "auth-cookie-name",
          "substitute-session-id", "servers-list-default-password", "jupyter-desktop-token"]


def listed_names(listing):
    return re.findall(r"^\s+(?:-\w, )?--([\w-]+)", listing, re.M)


def test_help_lists_visible_options_and_exits_0(tmp_path):
    status, out, err = run_to_exit(["--help"], tmp_path)
    assert status == 0
    assert out.startswith(f"Usage of {harness.SERVER_BIN}:\n")
    names = listed_names(out)
    assert len(names) == 70 - len(HIDDEN)
    assert names == sorted(names)
    assert not set(HIDDEN) & set(names)
    assert "  -p, --port int" in out and "(default 6273)" in out
    assert not os.path.exists(log_folder(tmp_path)), "--help starts nothing"


@pytest.mark.parametrize("args,status", [
    (["--help", "--version"], 0),
    (["--version", "--help"], 0),
    (["--help", "--no-such-option"], 2),
])
def test_help_is_checked_after_parsing_and_before_version(tmp_path, args, status):
    got, out, err = run_to_exit(args, tmp_path)
    assert got == status
    assert "Usage of " in (out if status == 0 else err)


def test_version_prints_the_commit_and_exits_0(tmp_path):
    status, out, err = run_to_exit(["--version"], tmp_path)
    assert status == 0
    assert re.fullmatch(r"([0-9a-f]{40}|unknown)\n", out)
    assert err == ""


@pytest.mark.parametrize("args,message", [
    (["--no-such-option"], "unknown flag: --no-such-option"),
    (["-x"], "unknown shorthand flag: 'x' in -x"),
    (["--port", "seventy"], 'invalid argument "seventy" for "-p, --port" flag'),
    (["--timeout=90"], 'invalid argument "90" for "--timeout" flag: time: missing unit in duration'),
    (["--verbose=yes"], 'invalid argument "yes" for "-v, --verbose" flag'),
    (["--data"], "flag needs an argument: --data"),
    (["--tls-curves", 'a"b'], 'invalid argument "a"b" for "--tls-curves" flag'),
])
def test_option_that_does_not_parse_exits_2_with_the_usage(tmp_path, args, message):
    status, out, err = run_to_exit(args, tmp_path)
    assert status == 2
    assert message in err
    assert "Usage of " in err
    assert "--port int" in out
    assert not os.path.exists(log_folder(tmp_path))


def test_short_help_prints_the_usage_and_the_start_goes_on(tmp_path):
    key = make_rsa_key(tmp_path / "jwt.pem")
    status, out, err = start_and_stop(["-h", "-j", key], tmp_path)
    assert status == 0
    assert f"Usage of {harness.SERVER_BIN}:\n" in err
    assert "  -p, --port int" in out
    assert os.path.islink(os.path.join(log_folder(tmp_path), "velmar_web_server.ALL"))


def test_arguments_that_are_not_options_are_ignored(tmp_path):
    key = make_rsa_key(tmp_path / "jwt.pem")
    status, out, err = start_and_stop(["stray", "-j", key, "another"], tmp_path)
    assert status == 0, err
