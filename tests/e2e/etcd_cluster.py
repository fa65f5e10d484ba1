"""Starts real etcd members (v2 API enabled) on free loopback ports, each with a data folder of its own."""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.request
import uuid

ETCD_BIN = shutil.which("etcd") or "/usr/bin/etcd"
ETCDCTL_BIN = shutil.which("etcdctl") or "/usr/bin/etcdctl"


def free_port(host):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class Member:
    def __init__(self, name, host, election_ms, folder):
        self.name = name
        self.host = host
        self.election_ms = election_ms
        self.client_port = free_port(host)
        self.peer_port = free_port(host)
        self.data_dir = os.path.join(folder, name)
        self.log_path = os.path.join(folder, name + ".log")
        self.proc = None

    @property
    def client_url(self):
        return f"http://{self.host}:{self.client_port}"

    @property
    def peer_url(self):
        return f"http://{self.host}:{self.peer_port}"

    def start(self, initial_cluster, token):
        self.log = open(self.log_path, "ab")
        self.proc = subprocess.Popen([
            ETCD_BIN, "--name", self.name, "--data-dir", self.data_dir, "--enable-v2=true",
            "--listen-client-urls", self.client_url, "--advertise-client-urls", self.client_url,
            "--listen-peer-urls", self.peer_url, "--initial-advertise-peer-urls", self.peer_url,
            "--initial-cluster", initial_cluster, "--initial-cluster-state", "new",
            "--initial-cluster-token", token, "--heartbeat-interval", "50",
            "--election-timeout", str(self.election_ms), "--logger", "zap", "--log-level", "error",
        ], stdout=self.log, stderr=self.log)

    def stop(self, crash=False):
        if self.proc is not None and self.proc.poll() is None:
            # A graceful stop hands the leadership on by itself; a crash leaves it to an election.
            self.proc.kill() if crash else self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc is not None:
            self.log.close()
        self.proc = None

    @property
    def running(self):
        return self.proc is not None and self.proc.poll() is None


class EtcdCluster:
    """Members as (name, loopback host, election timeout in ms): the shortest timeout tends to lead first."""

    def __init__(self, members):
        self.folder = tempfile.mkdtemp(prefix="sorvane-etcd-")
        self.members = {name: Member(name, host, ms, self.folder) for name, host, ms in members}
        initial = ",".join(f"{m.name}={m.peer_url}" for m in self.members.values())
        token = uuid.uuid4().hex
        for member in self.members.values():
            member.start(initial, token)
        self.wait_for_leader()

    def leader(self):
        """The leader as the v2 members API names it, or None."""
        for member in self.members.values():
            if not member.running:
                continue
            try:
                with urllib.request.urlopen(member.client_url + "/v2/members/leader", timeout=1) as answer:
                    return json.loads(answer.read())
            except (OSError, ValueError):
                continue
        return None

    def wait_for_leader(self, name=None, timeout=30.0):
        end = time.time() + timeout
        while time.time() < end:
            leader = self.leader()
            if leader and (name is None or leader.get("name") == name):
                return leader
            time.sleep(0.1)
        raise TimeoutError(f"etcd names no leader {name or ''}")

    def move_leader(self, name):
        """Hands the leadership to member `name` (asks the current leader)."""
        leader = self.wait_for_leader()
        if leader["name"] == name:
            return
        target = self.wait_for_member_id(name)
        subprocess.run([ETCDCTL_BIN, "--endpoints", self.members[leader["name"]].client_url, "move-leader", target],
                       env={**os.environ, "ETCDCTL_API": "3"}, check=True, capture_output=True, timeout=30)
        self.wait_for_leader(name)

    def wait_for_member_id(self, name):
        for member in self.members.values():
            if member.running:
                with urllib.request.urlopen(member.client_url + "/v2/members", timeout=2) as answer:
                    for entry in json.loads(answer.read())["members"]:
                        if entry["name"] == name:
                            return entry["id"]
        raise KeyError(name)

    def crash(self, name):
        self.members[name].stop(crash=True)

    def close(self):
        for member in self.members.values():
            member.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
