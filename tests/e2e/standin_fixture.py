"""pytest fixture for the stand-in database service: `from standin_fixture import standin` in a test file."""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin"))
from standin import DEMO_USER, DEFAULT_DATABASE, StandIn  # noqa: E402,F401


@pytest.fixture
def standin():
    """A fresh stand-in on free loopback ports, stopped after the test."""
    with StandIn() as service:
        yield service


def server_args(service):
    """Server options that point the server at `service`."""
    return ["--backend-url", service.json_url, "--binary-backend-url", service.binary_url]
