"""Starts the built server on free loopback ports and stops it again, for the end-to-end tests."""
import http.server
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import pytest

# Absolute, because each server runs in a working folder of its own.
HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_BIN = os.path.abspath(os.environ.get("SORVANE_BIN", os.path.join(HERE, "../../build/sorvane")))
SOURCE_DIR = os.path.abspath(os.environ.get("SORVANE_SOURCE_DIR", os.path.join(HERE, "../..")))
BUILD_DIR = os.path.abspath(os.environ.get("SORVANE_BUILD_DIR", os.path.join(HERE, "../../build")))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def clean_env(extra=None):
    """This process's environment without the server's own settings (VELMAR_*), which would change what a test
    starts, plus `extra`."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("VELMAR_")}
    env.update(extra or {})
    return env


def held_port():
    """A socket bound to a loopback port without listening: connections to the port are refused, and nothing else
    can take it meanwhile. Close it (or use it in a `with` block) to let the port go."""
    held = socket.socket()
    held.bind(("127.0.0.1", 0))
    return held


def _listening_inodes(port):
    """Socket inodes of the loopback-visible TCP listeners on `port` (IPv4 and IPv6)."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                        inodes.add(fields[9])
        except OSError:
            pass
    return inodes


def _socket_inodes(pid):
    inodes = set()
    fd_dir = f"/proc/{pid}/fd"
    try:
        for fd in os.listdir(fd_dir):
            try:
                target = os.readlink(os.path.join(fd_dir, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[len("socket:["):-1])
    except OSError:
        pass
    return inodes


def last_words(proc):
    """The end of what an exited process wrote to its standard error, when the harness kept it."""
    if proc.stderr is None or proc.stderr.closed:
        return ""
    text = proc.stderr.read().decode(errors="replace").strip()
    return f": {text[-2000:]}" if text else ""


def wait_for_port(port, timeout=30.0, proc=None):
    """Waits until `port` takes connections; with `proc`, until that process itself listens there (another
    test's server that happens to hold the port does not count)."""
    end = time.time() + timeout
    while time.time() < end:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError(f"server exited with {proc.returncode}{last_words(proc)}")
        if proc is not None:
            if _listening_inodes(port) & _socket_inodes(proc.pid):
                return
            time.sleep(0.05)
            continue
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise TimeoutError(f"nothing listens on port {port}")


class Server:
    """One server process in a temporary working folder (data/ and frontend/ live there)."""

    def __init__(self, args=(), env=None, workdir=None, port=None, wait=True):
        self.workdir = workdir or tempfile.mkdtemp(prefix="sorvane-")
        full_env = clean_env(env)
        # A port found free can be taken by another test before the server binds it: then try another one.
        for attempt in range(5):
            self.port = port or free_port()
            self.args = [SERVER_BIN, "--port", str(self.port), *args]
            self.proc = subprocess.Popen(self.args, cwd=self.workdir, env=full_env,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if not wait:
                return
            try:
                wait_for_port(self.port, proc=self.proc)
                return
            except RuntimeError:
                self.proc.communicate()
                taken_by_another = bool(_listening_inodes(self.port))
                if port or attempt == 4 or not taken_by_another:
                    raise

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def stop(self, sig=signal.SIGTERM, timeout=10):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        return self.proc.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def close(self):
        self.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def run_to_exit(args, env=None, workdir=None, timeout=60):
    """Runs the binary to its end; returns (status, stdout, stderr)."""
    workdir = workdir or tempfile.mkdtemp(prefix="sorvane-")
    proc = subprocess.run([SERVER_BIN, *args], cwd=workdir, env=clean_env(env), capture_output=True, timeout=timeout)
    return proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """A request handler for the tests' own HTTP services: HTTP/1.1 with kept-alive connections, and no log lines
    in the test output."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass


class LocalSite:
    """An HTTP service of a test's own on a free loopback port, each request served on a thread of its own."""

    def __init__(self, handler):
        self.site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.site.daemon_threads = True
        threading.Thread(target=self.site.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.site.server_address[1]}"

    def close(self):
        self.site.shutdown()
        self.site.server_close()


def closing_fixture(make, scope="module"):
    """A fixture that makes one `make()` for its scope and closes it afterwards, named by the module attribute it is
    given to: `target = closing_fixture(Target)`."""
    @pytest.fixture(scope=scope)
    def fixture():
        made = make()
        try:
            yield made
        finally:
            made.close()
    return fixture
