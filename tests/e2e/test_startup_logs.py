"""A successful start: its log files, links and output, and the settings that the development dump shows."""
import json
import os
import re
import stat

import pytest

from startup_support import (LOG_NAME_PATTERN, all_log_lines, log_folder, logfmt_level, logfmt_message,
                             make_rsa_key, start_and_stop)


@pytest.fixture(scope="module")
def pkcs1_key(tmp_path_factory):
    """A token key in the older PKCS #1 form, which the server reads as well."""
    return make_rsa_key(tmp_path_factory.mktemp("keys") / "jwt.pem", form="pkcs1")


def log_lines(output):
    """The logger's lines in an output (the listener's start notice is not one)."""
    return [line for line in output.splitlines() if line.startswith("time=")]


def messages(lines):
    return [logfmt_message(line) for line in lines]


def test_log_files_and_links_are_made_with_their_names_and_modes(tmp_path, pkcs1_key):
    status, out, err = start_and_stop(["-j", pkcs1_key], tmp_path)
    assert status == 0, err
    folder = log_folder(tmp_path)
    assert stat.S_IMODE(os.stat(folder).st_mode) == 0o755
    for level in ("ALL", "ACCESS"):
        link = os.path.join(folder, "velmar_web_server." + level)
        assert os.path.islink(link)
        target = os.readlink(link)
        assert "/" not in target, "the link names the file relative to its folder"
        assert re.fullmatch(LOG_NAME_PATTERN.replace(r"(ALL|ACCESS)", level), target), target
        assert target.endswith("." + str(int(target.rsplit(".", 1)[1])))
        assert stat.S_IMODE(os.stat(os.path.join(folder, target)).st_mode) == 0o644
    assert messages(all_log_lines(tmp_path))[:3] == [
        "Using system servers.json; could not parse servers.json file at frontend/servers.json",
        "Could not read index.html. Ensure --frontend option is correctly configured: "
        "open frontend/index.html: no such file or directory",
        "Using command line options and system default settings; no config file path set via --config",
    ]
    assert log_lines(out) == [], "without --verbose nothing is echoed"


def test_each_start_makes_new_files_and_moves_the_links(tmp_path, pkcs1_key):
    folder = tmp_path / "data" / "log"
    folder.mkdir(parents=True)
    (folder / "velmar_web_server.ACCESS").write_text("a regular file in the link's place")
    os.symlink("stale-target", folder / "velmar_web_server.ALL")
    for _ in range(2):
        status, out, err = start_and_stop(["-j", pkcs1_key], tmp_path)
        assert status == 0, err
        assert "SymLink" not in err
        for level in ("ALL", "ACCESS"):
            link = folder / ("velmar_web_server." + level)
            assert link.is_symlink() and link.resolve().is_file()
    assert len([n for n in os.listdir(folder) if ".log.ALL." in n]) == 2
    assert len([n for n in os.listdir(folder) if ".log.ACCESS." in n]) == 2


def test_verbose_echoes_every_line_to_standard_output(tmp_path, pkcs1_key):
    status, out, err = start_and_stop(["-v", "-j", pkcs1_key], tmp_path)
    assert status == 0, err
    assert log_lines(out) == all_log_lines(tmp_path)
    assert "Using command line options" in out


@pytest.mark.parametrize("args,env,echoed", [
    (["-q"], {}, False),
    (["--quiet=false"], {}, True),
    ([], {"VELMAR_QUIET": "false"}, True),
])
def test_quiet_is_deprecated_and_turns_the_echo_off(tmp_path, pkcs1_key, args, env, echoed):
    status, out, err = start_and_stop([*args, "-j", pkcs1_key], tmp_path, env)
    assert status == 0, err
    note = [line for line in err.splitlines() if "deprecated" in line]
    assert len(note) == 1 and logfmt_level(note[0]) == "info"
    assert logfmt_message(note[0]) == ("Option --quiet is deprecated and has been replaced by --verbose=false, "
                                       "which is enabled by default.")
    assert ("Using command line options" in out) == echoed


def test_quiet_with_verbose_gives_no_note(tmp_path, pkcs1_key):
    status, out, err = start_and_stop(["-q", "-v", "-j", pkcs1_key], tmp_path)
    assert status == 0, err
    assert "deprecated" not in err
    assert "Using command line options" in out


def dump(lines):
    found = [m for m in messages(lines) if m.startswith("Server configuration options: map[")]
    assert len(found) == 1
    return found[0]


def test_development_dump_shows_the_winning_source_and_masks_secrets(tmp_path, pkcs1_key):
    config = tmp_path / "velmar.conf"
    config.write_text('idle-session-duration = 5\nport = 1\ndb-password = "file-secret"\n'
                      '[web]\nsession-id-header = "from-file"\nauth-cookie-name = "from-file"\n'
                      'docs = "from-file"\nposthog-key = "file-posthog"\n')
    status, out, err = start_and_stop(
        ["-c", str(config), "--development", "-j", pkcs1_key, "--session-id-header", "from-cli",
         "--servers-list-default-password", "cli-secret"],
        tmp_path,
        {"VELMAR_WEB_SESSION-ID-HEADER": "from-env", "VELMAR_WEB_AUTH-COOKIE-NAME": "from-env",
         "VELMAR_WEB_DOCS": "", "VELMAR_WEB_JUPYTER-DESKTOP-TOKEN": "env-secret"})
    assert status == 0, err
    lines = all_log_lines(tmp_path)
    text = dump(lines)
    assert " session-id-header:from-cli " in text
    assert " auth-cookie-name:from-env " in text
    assert " docs:from-file " in text  # an empty variable counts as absent
    assert " idle-session-duration:5 " in text
    assert " port:1 " in text  # the file's top-level port is another key than web.port
    for secret in ("file-secret", "file-posthog", "cli-secret", "env-secret"):
        assert secret not in "\n".join(lines)
    assert f"Using config file at {config}" in messages(lines)


def test_secure_origin_with_development_warns(tmp_path, pkcs1_key):
    status, out, err = start_and_stop(["--development", "--secure-acao-uri", "https://app", "-j", pkcs1_key], tmp_path)
    assert status == 0, err
    last = all_log_lines(tmp_path)[-1]
    assert logfmt_level(last) == "warning"
    assert logfmt_message(last) == ("--secure-acao-uri and --development flag enabled. "
                                    "ACAO header will default to '*' w/ --development enabled")


def test_front_end_files_that_exist_are_used_and_a_bad_store_is_only_logged(tmp_path, pkcs1_key):
    (tmp_path / "frontend").mkdir()
    (tmp_path / "frontend" / "index.html").write_text("<html></html>")
    (tmp_path / "frontend" / "servers.json").write_text(json.dumps([{"SAMLurl": "https://idp/x", "returnUrl": True}]))
    (tmp_path / "data").mkdir()
    (tmp_path / "data" / "sorvane_db_config.json").write_text("{not json")
    status, out, err = start_and_stop(["-j", pkcs1_key], tmp_path)
    assert status == 0, err
    lines = all_log_lines(tmp_path)
    assert messages(lines)[:2] == [
        "Error reading Sorvane DB configuration persistence, only temporal persistence available",
        "Using servers.json file at frontend/servers.json",
    ]
    assert logfmt_level(lines[0]) == "error"
    assert not any("index.html" in m for m in messages(lines))


def test_temporary_folder_is_created(tmp_path, pkcs1_key):
    status, out, err = start_and_stop(["--tmpdir", "scratch/deep/tmp", "-j", pkcs1_key], tmp_path)
    assert status == 0, err
    folder = tmp_path / "scratch" / "deep" / "tmp"
    assert folder.is_dir()
    assert stat.S_IMODE(folder.stat().st_mode) == 0o750


def test_config_file_shares_the_data_folder_key(tmp_path, pkcs1_key):
    config = tmp_path / "velmar.toml"
    config.write_text('data = "storage"\n[web]\nfrontend = "ui"\n')
    status, out, err = start_and_stop(["-j", pkcs1_key], tmp_path, {"VELMAR_CONFIG": str(config)})
    assert status == 0, err
    lines = all_log_lines(tmp_path, data="storage")
    assert "Using servers.json file at" not in lines[0]
    assert messages(lines)[0] == "Using system servers.json; could not parse servers.json file at ui/servers.json"


def test_start_without_a_token_key_file_generates_one(tmp_path):
    status, out, err = start_and_stop([], tmp_path)
    assert status == 0, err
    assert all(logfmt_level(line) in ("info", "error") for line in all_log_lines(tmp_path))
