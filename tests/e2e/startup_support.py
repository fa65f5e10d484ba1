"""Helpers for the start-up tests: runs the built binary in a scratch folder and reads its log files."""
import os
import re
import signal
import socket
import subprocess
import time

import harness

LOG_NAME_PATTERN = r"sorvane\.[^.]*\.[^.]+\.log\.(ALL|ACCESS)\.\d{8}-\d{6}\.\d+"


def start_and_stop(args, workdir, env=None, timeout=120):
    """Runs a start that should succeed. Once the server listens it is stopped with SIGTERM; a build whose
    entry returns right after the start-up ends by itself. Returns (status, stdout, stderr)."""
    port = harness.free_port()
    proc = subprocess.Popen([harness.SERVER_BIN, "--port", str(port), *args], cwd=workdir, env=harness.clean_env(env),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=lambda: os.umask(0o022))
    deadline = time.time() + timeout
    try:
        while proc.poll() is None and time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                    proc.send_signal(signal.SIGTERM)
                    break
            except OSError:
                time.sleep(0.05)
        out, err = proc.communicate(timeout=max(1, deadline - time.time()))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace")


def run_to_exit(args, workdir, env=None):
    return harness.run_to_exit(args, env=env, workdir=str(workdir))


def log_folder(workdir, data="data"):
    return os.path.join(str(workdir), data, "log")


def all_log_lines(workdir, data="data"):
    with open(os.path.join(log_folder(workdir, data), "velmar_web_server.ALL"), encoding="utf-8") as f:
        return f.read().splitlines()


def make_rsa_key(path, form="pkcs8"):
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", str(path)],
                   check=True, capture_output=True)
    if form == "pkcs1":
        subprocess.run(["openssl", "rsa", "-in", str(path), "-out", str(path), "-traditional"], check=True,
                       capture_output=True)
    return str(path)


def make_ec_key(path):
    subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", str(path)],
                   check=True, capture_output=True)
    return str(path)


def logfmt_message(line):
    """The msg value of a logfmt line, unquoted."""
    match = re.search(r' msg=(.*)$', line)
    if not match:
        return ""
    value = match.group(1)
    if value.startswith('"'):
        value = re.sub(r'\\(.)', lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), value[1:-1])
    return value


def logfmt_level(line):
    return re.search(r" level=(\w+)", line).group(1)
