"""A stand-in notebook server for the end-to-end tests: as much of a JupyterHub with its users' labs as the
web server uses, on a free loopback port, with the hub's base address under PREFIX.

It records every call (method, target, headers, body) and answers:
- PUT PREFIX/user/<name>/api/contents/<path>: stores the model, 201;
- GET and PUT PREFIX/user/<name>/lab/api/workspaces/lab: the stored workspace document, 200 / stores it, 204;
- GET PREFIX/hub/events: an event stream, "first" at once and "second" only once `release_events` is set;
- PREFIX/user/<name>/api/kernels/<id>/channels with a WebSocket upgrade: echoes every frame;
- GET /desktop/...: redirects once (relative Location, query kept) to /desktop/final, which answers
  `desktop_status`; GET /desktop/loop redirects to itself forever;
- anything else: 200 with "<METHOD> <target>".
`fail(kind, status, body)` makes a step answer an error instead: kind is "session" (the session file),
"notebook", "workspace-get" or "workspace-put"."""
import base64
import hashlib
import http.server
import json
import re
import ssl
import struct
import threading

from harness import QuietHandler

PREFIX = "/jupyter"
WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
DEFAULT_WORKSPACE = {"data": {"layout-restorer:data": {"main": {"dock": {"widgets": ["notebook:old.ipynb"]},
                                                                "current": "notebook:old.ipynb"}}},
                     "metadata": {"id": "default"}}


class NotebookStandIn:
    def __init__(self, tls_files=None):
        """`tls_files`: (certificate, key) to answer over TLS."""
        self.lock = threading.Lock()
        self.reset()
        standin = self

        class Handler(QuietHandler):
            def handle_any(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                with standin.lock:
                    standin.calls.append({"method": self.command, "target": self.path, "headers": self.headers,
                                          "body": body})
                standin.answer(self, body)

        for method in ["GET", "PUT", "POST", "DELETE", "OPTIONS", "PATCH", "HEAD"]:
            setattr(Handler, "do_" + method, Handler.handle_any)
        self.site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.site.daemon_threads = True
        if tls_files:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls_files)
            self.site.socket = context.wrap_socket(self.site.socket, server_side=True)
        threading.Thread(target=self.site.serve_forever, daemon=True).start()
        self.port = self.site.server_address[1]
        self.url = f"{'https' if tls_files else 'http'}://127.0.0.1:{self.port}"

    def reset(self):
        with self.lock:
            self.calls = []
            self.failures = {}
            self.files = {}
            self.workspace = json.loads(json.dumps(DEFAULT_WORKSPACE))
            self.workspace_text = None  # a raw answer instead of the document
            self.desktop_status = 200
            self.release_events = threading.Event()
            self.events_ended = threading.Event()

    def fail(self, kind, status, body=b""):
        self.failures[kind] = (status, body if isinstance(body, bytes) else json.dumps(body).encode())

    def close(self):
        self.release_events.set()
        self.site.shutdown()
        self.site.server_close()

    # ---- answers ------------------------------------------------------------------------------------------------

    def answer(self, h, body):
        path, _, query = h.path.partition("?")
        if h.headers.get("Upgrade", "").lower() == "websocket":
            return self.websocket_echo(h)
        contents = re.fullmatch(PREFIX + r"/user/[^/]+/api/contents/(.+)", path)
        if contents and h.command == "PUT":
            kind = "session" if contents.group(1).endswith(".talluxsession") else "notebook"
            if not self.failed(h, kind):
                self.files[contents.group(1)] = json.loads(body)
                send(h, 201, json.dumps({"path": contents.group(1)}).encode(), "application/json")
            return
        if re.fullmatch(PREFIX + r"/user/[^/]+/lab/api/workspaces/lab", path):
            if h.command == "GET" and not self.failed(h, "workspace-get"):
                text = self.workspace_text or json.dumps(self.workspace).encode()
                return send(h, 200, text, "application/json")
            if h.command == "PUT" and not self.failed(h, "workspace-put"):
                self.workspace = json.loads(body)
                return send(h, 204, b"")
            if h.command in ("GET", "PUT"):
                return
        if path == PREFIX + "/hub/events":
            return self.events(h)
        if path == "/desktop/loop":
            return send(h, 302, b"", headers={"Location": "/desktop/loop?again"})
        if path == "/desktop/final":
            return send(h, self.desktop_status, b"desktop")
        if path.startswith("/desktop/"):
            return send(h, 302, b"", headers={"Location": "final?" + query})
        send(h, 200, f"{h.command} {h.path}".encode())

    def failed(self, h, kind):
        if kind not in self.failures:
            return False
        status, body = self.failures[kind]
        send(h, status, body, "application/json")
        return True

    def events(self, h):
        h.send_response(200)
        h.send_header("Content-Type", "text/event-stream")
        h.send_header("Transfer-Encoding", "chunked")
        h.end_headers()
        write_chunk(h, b"data: first\n\n")
        self.release_events.wait(20)
        write_chunk(h, b"data: second\n\n")
        h.wfile.write(b"0\r\n\r\n")
        self.events_ended.set()

    def websocket_echo(self, h):
        accept = base64.b64encode(hashlib.sha1((h.headers["Sec-WebSocket-Key"] + WEBSOCKET_GUID).encode()).digest())
        h.wfile.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        h.wfile.flush()
        h.close_connection = True
        try:
            while True:
                frame = read_frame(h.rfile)
                if frame is None:
                    return
                first_byte, payload = frame
                h.wfile.write(frame_bytes(first_byte, payload))
                h.wfile.flush()
                if first_byte & 0x0F == 8:  # close
                    return
        except OSError:
            pass


def send(h, status, body, content_type="text/plain", headers=None):
    h.send_response(status)
    h.send_header("Content-Type", content_type)
    h.send_header("Content-Length", str(len(body)))
    for name, value in (headers or {}).items():
        h.send_header(name, value)
    h.end_headers()
    if h.command != "HEAD":
        h.wfile.write(body)


def write_chunk(h, data):
    h.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
    h.wfile.flush()


def read_frame(rfile):
    """(first byte, unmasked payload) of the next frame a client sent, or None at the end."""
    head = rfile.read(2)
    if len(head) < 2:
        return None
    length = head[1] & 0x7F
    if length == 126:
        length = struct.unpack(">H", rfile.read(2))[0]
    elif length == 127:
        length = struct.unpack(">Q", rfile.read(8))[0]
    mask = rfile.read(4) if head[1] & 0x80 else b"\0\0\0\0"
    payload = bytearray(rfile.read(length))
    for i in range(len(payload)):
        payload[i] ^= mask[i % 4]
    return head[0], bytes(payload)


def frame_bytes(first_byte, payload):
    """An unmasked server frame."""
    if len(payload) < 126:
        size = bytes([len(payload)])
    elif len(payload) < 1 << 16:
        size = bytes([126]) + struct.pack(">H", len(payload))
    else:
        size = bytes([127]) + struct.pack(">Q", len(payload))
    return bytes([first_byte]) + size + payload
