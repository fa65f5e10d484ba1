"""The cluster file at start-up and the leader watch of a dynamic cluster, against real etcd members."""
import glob
import json
import os
import time
import urllib.error
import urllib.request

import pytest
from standin import DEMO_USER, StandIn

from etcd_cluster import EtcdCluster, free_port
from harness import run_to_exit
from server_client import start_server

CHANGED = "Aggregator is changed to "


def server_output(workdir, out="", err=""):
    """What the server has logged so far: its log files, then whatever it printed."""
    text = []
    for path in sorted(glob.glob(os.path.join(workdir, "data", "log", "*"))):
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, errors="replace") as f:
                text.append(f.read())
    return "".join(text) + out + err


def new_workdir(folder, cluster_document):
    workdir = str(folder)
    os.makedirs(os.path.join(workdir, "data"))
    path = os.path.join(workdir, "cluster.json")
    with open(path, "w") as f:
        f.write(cluster_document if isinstance(cluster_document, str) else json.dumps(cluster_document))
    return workdir, path


def start_args(path, backend_port, key):
    # The start-up address is not the aggregator's, so that a switch shows. The JSON protocol makes the
    # service clients use that address.
    return ["--data", "data", "--jwt-key-file", key.path, "--cluster_topology", path,
            "--backend-url", f"http://127.0.0.1:{backend_port}", "--enable-binary-thrift=false"]


def log_in(server):
    """One service call (connect) through a fresh service client; its answer does not matter here."""
    body = json.dumps({"username": DEMO_USER, "password": "wrong", "dbName": ""}).encode()
    request = urllib.request.Request(server.url + "/session/create", data=body, method="POST",
                                     headers={"Content-Type": "application/json"})
    try:
        urllib.request.urlopen(request, timeout=30).close()
    except urllib.error.HTTPError:
        pass


def wait_for_text(workdir, text, timeout=30.0):
    end = time.time() + timeout
    while time.time() < end:
        if text in server_output(workdir):
            return
        time.sleep(0.1)
    raise AssertionError(f"no {text!r} in:\n{server_output(workdir)}")


def dynamic_document(etcd, aggregator, http_port):
    """A cluster file whose nodes are the etcd members: "port" is each member's client port plus 2."""
    def node(member):
        return {"node-id": member.name, "hostname": member.host, "port": member.client_port + 2}
    leaves = [node(m) for name, m in etcd.members.items() if name != aggregator]
    agg = {**node(etcd.members[aggregator]), "http-port": http_port, "data": "aggdata"}
    return {"dynamic": True, "aggregator": agg, "leaves": leaves}


@pytest.mark.parametrize("document, expected", [
    ('{"aggregator": {}, "leaves": [{"stringDictionary": {}}]}',
     ["The document is not valid. see errors :", "- <root>.leaves[0]"]),
    ('{"aggregator": ', []),
    ('{"dynamic": true, "aggregator": {"node-id": "agg", "port": 6274}, "leaves": [{"hostname": "l1", "port": 6275}]}',
     ['aggregator agg has no hostname, and the hostnames list is empty']),
    ('{"dynamic": true, "aggregator": {"node-id": "agg", "hostname": "127.0.0.1", "port": 1}}',
     ['unusable coordination port']),
    ('{"aggregator": {"hostname": "agg1", "http-port": 70000}}', ['unusable http-port: 70000']),
], ids=["schema", "not-json", "no-host", "port-below-2", "http-port-too-big"])
def test_unusable_cluster_file_ends_the_start(document, expected, key, tmp_path):
    workdir, path = new_workdir(tmp_path, document)
    status, out, err = run_to_exit(start_args(path, free_port("127.0.0.1"), key), workdir=workdir)
    output = server_output(workdir, out, err)
    assert status == 1, output
    for piece in expected:
        assert piece in output


def test_missing_cluster_file_ends_the_start(key, tmp_path):
    workdir, path = new_workdir(tmp_path, "{}")
    status, out, err = run_to_exit(start_args(path + ".absent", 6278, key), workdir=workdir)
    assert status == 1
    assert "cluster.json.absent" in server_output(workdir, out, err)


def test_static_cluster_calls_the_aggregator(key, tmp_path):
    with StandIn() as aggregator:
        document = {"hostnames": ["127.0.0.9"], "aggregator": {"hostname": "127.0.0.1", "port": 1,
                                                               "http-port": aggregator.json_port}}
        workdir, path = new_workdir(tmp_path, document)
        with start_server(*start_args(path, free_port("127.0.0.1"), key), workdir=workdir) as server:
            log_in(server)
            assert len(aggregator.calls("connect")) == 1


def test_one_member_cluster_whose_aggregator_leads(key, tmp_path):
    with StandIn() as aggregator, EtcdCluster([("agg", "127.0.0.1", 500)]) as etcd:
        document = dynamic_document(etcd, "agg", aggregator.json_port)
        # A member that does not answer: the query moves on to the next endpoint.
        document["leaves"] = [{"node-id": "gone", "hostname": "127.0.0.1", "port": free_port("127.0.0.1") + 2}]
        workdir, path = new_workdir(tmp_path, document)
        with start_server(*start_args(path, free_port("127.0.0.1"), key), workdir=workdir) as server:
            wait_for_text(workdir, f"{CHANGED}agg at http://127.0.0.1:{aggregator.json_port}")
            time.sleep(1.0)  # five more queries, all naming the same leader
            assert server_output(workdir).count(CHANGED) == 1
            log_in(server)
            assert len(aggregator.calls("connect")) == 1
            status, _, err = server.stop()
            assert status == 0, err  # the running watch does not spoil the shutdown


def test_aggregator_taking_over_from_a_crashed_leader(key, tmp_path):
    # leaf1 leads first; agg's shorter election timeout makes it win once leaf1 is gone.
    members = [("leaf1", "127.0.0.2", 300), ("agg", "127.0.0.1", 1000), ("leaf2", "127.0.0.3", 5000)]
    with StandIn() as first, StandIn() as aggregator, EtcdCluster(members) as etcd:
        etcd.move_leader("leaf1")
        workdir, path = new_workdir(tmp_path, dynamic_document(etcd, "agg", aggregator.json_port))
        with start_server(*start_args(path, first.json_port, key), workdir=workdir) as server:
            time.sleep(1.0)
            assert CHANGED not in server_output(workdir)  # a leaf leads: nothing to follow
            log_in(server)
            assert len(first.calls("connect")) == 1

            etcd.crash("leaf1")
            wait_for_text(workdir, f"{CHANGED}agg at http://127.0.0.1:{aggregator.json_port}")
            log_in(server)
            assert len(aggregator.calls("connect")) == 1
            assert len(first.calls("connect")) == 1
