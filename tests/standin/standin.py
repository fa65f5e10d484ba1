#!/usr/bin/python3
"""Stand-in database service: the service of idl/ over HTTP, binary protocol on one port, JSON on another.

It is built on Apache Thrift's Python library from our own definition files (compiled with `thrift --gen py`
into a temporary folder at start), so it is an independent implementation of the wire protocol. Each test
scripts it: canned replies, database exceptions, delays, HTTP errors, tampered or raw replies; every call is
recorded. Use it in-process (class StandIn) or as a process (python3 standin.py --help). See README.md.
"""
import argparse
import atexit
import base64
import copy
import gzip
import hashlib
import http.server
import importlib
import io
import re
import json
import os
import secrets
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

from demo_database import DEMO_COLUMNS, DEMO_ROWS, DemoDatabase, SqlError

HERE = os.path.dirname(os.path.abspath(__file__))
IDL_DIR = os.environ.get("SORVANE_IDL_DIR", os.path.join(HERE, "..", "..", "idl"))
DEMO_USER = "admin"
DEMO_PASSWORD_ENV = "SORVANE_STANDIN_PASSWORD"
DEMO_PASSWORD = "demo-password"
DEFAULT_DATABASE = "velmar"
VERSION = "7.2.1-standin"
COPY_PATTERN = re.compile(r"COPY \((.*)\) TO '((?:[^']|'')*)' WITH \((.*)\)", re.DOTALL)
CONTROL_PREFIX = "/_standin/"


_generated = None


def load_generated_code():
    """Compiles idl/ to Python in a temporary folder (once per process) and imports it; gives the service
    module and the record module."""
    global _generated
    if _generated is None:
        out_dir = tempfile.mkdtemp(prefix="sorvane-standin-")
        atexit.register(shutil.rmtree, out_dir, True)
        subprocess.run(["thrift", "--gen", "py", "-r", "-out", out_dir, os.path.join(IDL_DIR, "velmar.thrift")],
                       check=True)
        sys.path.insert(0, out_dir)
        _generated = importlib.import_module("velmar.Velmar"), importlib.import_module("velmar.ttypes")
    return _generated


# ---- values between JSON and Thrift objects, driven by the generated thrift_spec -------------------------

def demo_password():
    return os.environ.get(DEMO_PASSWORD_ENV, DEMO_PASSWORD)


def write_servers_list(path):
    """A servers list whose first entry logs in as the demo user, password included: the demo front end's login
    form comes filled in. Written whole (temporary file, rename), readable by its owner only."""
    entry = {"username": DEMO_USER, "password": demo_password(), "database": DEFAULT_DATABASE, "master": True}
    fd, temporary = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(path)), prefix=".servers-")
    with os.fdopen(fd, "w") as f:
        json.dump([entry], f, indent=2)
    os.replace(temporary, path)


def _ttype():
    from thrift.Thrift import TType
    return TType


def to_json(value, ttype, args):
    T = _ttype()
    if value is None:
        return None
    if ttype == T.STRUCT:
        cls = args[0]
        return {spec[2]: to_json(getattr(value, spec[2]), spec[1], spec[3])
                for spec in cls.thrift_spec if spec is not None and getattr(value, spec[2]) is not None}
    if ttype in (T.LIST, T.SET):
        return [to_json(v, args[0], args[1]) for v in value]
    if ttype == T.MAP:
        return {str(k): to_json(v, args[2], args[3]) for k, v in value.items()}
    if ttype == T.STRING and args == "BINARY":
        return base64.b64encode(value).decode()
    return value


def from_json(value, ttype, args):
    T = _ttype()
    if value is None:
        return None
    if ttype == T.STRUCT:
        if hasattr(value, "thrift_spec"):
            return value
        cls = args[0]
        obj = cls()
        for spec in cls.thrift_spec:
            if spec is not None and spec[2] in value:
                setattr(obj, spec[2], from_json(value[spec[2]], spec[1], spec[3]))
        return obj
    if ttype in (T.LIST, T.SET):
        items = [from_json(v, args[0], args[1]) for v in value]
        return set(items) if ttype == T.SET else items
    if ttype == T.MAP:
        return {from_json(json.loads(k) if args[0] != T.STRING else k, args[0], args[1]): from_json(v, args[2], args[3])
                for k, v in value.items()}
    if ttype == T.STRING and args == "BINARY":
        return base64.b64decode(value)
    if ttype == T.DOUBLE:
        return float(value)
    if ttype == T.BOOL:
        return bool(value)
    return value


def struct_to_json(obj):
    return to_json(obj, _ttype().STRUCT, [type(obj), None])


# ---- results and catalogue entries as service records ----------------------------------------------------

REAL_TYPES = {"FLOAT", "DOUBLE"}


def column_type(t, name, type_name, col_id, nullable=True, default=None):
    """A column descriptor for a column of the service type `type_name` (a TDatumType name)."""
    c = importlib.import_module("common.ttypes")
    type_info = c.TTypeInfo(type=getattr(c.TDatumType, type_name), nullable=nullable, is_array=False,
                            encoding=c.TEncodingType.DICT if type_name == "STR" else c.TEncodingType.NONE,
                            precision=0, scale=0, comp_param=32 if type_name == "STR" else 0)
    return t.TColumnType(col_name=name, col_type=type_info, is_reserved_keyword=False, src_name=name,
                         is_system=False, is_physical=True, col_id=col_id, default_value=default)


def row_set(t, columns, rows, columnar):
    """Rows of cells (int, float, text or None for a null) as a row set, row by row or column by column;
    `columns` are (name, type name) pairs."""
    descriptor = [column_type(t, name, type_name, i + 1) for i, (name, type_name) in enumerate(columns)]

    def slot(type_name):  # which member of a value carries a cell
        return "str_val" if type_name == "STR" else "real_val" if type_name in REAL_TYPES else "int_val"

    if not columnar:
        rows = [t.TRow(cols=[t.TDatum(val=t.TDatumVal(**({slot(type_name): v} if v is not None else {}), arr_val=[]),
                                      is_null=v is None) for v, (_, type_name) in zip(row, columns)])
                for row in rows]
        return t.TRowSet(row_desc=descriptor, rows=rows, columns=[], is_columnar=False)
    columns_out = []
    for i, (_, type_name) in enumerate(columns):
        cells = [row[i] for row in rows]
        data = t.TColumnData(int_col=[], real_col=[], str_col=[], arr_col=[])
        member = {"str_val": data.str_col, "real_val": data.real_col, "int_val": data.int_col}[slot(type_name)]
        empty = "" if type_name == "STR" else 0.0 if type_name in REAL_TYPES else 0
        member.extend(empty if v is None else v for v in cells)
        columns_out.append(t.TColumn(data=data, nulls=[v is None for v in cells]))
    return t.TRowSet(row_desc=descriptor, rows=[], columns=columns_out, is_columnar=True)


def table_details(t, columns, view_sql):
    """A table or view of the SQL engine's catalogue as TTableDetails."""
    descriptor = [column_type(t, name, type_name, i + 1, nullable, default)
                  for i, (name, type_name, nullable, default) in enumerate(columns)]
    return t.TTableDetails(row_desc=descriptor, fragment_size=0, page_size=0, max_rows=0, view_sql=view_sql or "",
                           shard_count=0, key_metainfo="", is_temporary=False,
                           partition_detail=t.TPartitionDetail.DEFAULT,
                           table_type=t.TTableType.VIEW if view_sql is not None else t.TTableType.DEFAULT)


# ---- the service's default behaviour ----------------------------------------------------------------------

class DefaultService:
    """A small database server: users, databases and sessions in memory."""

    def __init__(self, ttypes):
        self.t = ttypes
        self.users = {DEMO_USER: {"password": demo_password(), "is_super": True}}
        self.databases = {DEFAULT_DATABASE: DEMO_USER}
        self.sessions = {}
        self.roles = {}  # user or role name -> the role names granted to it, directly or not
        self.tables = {}  # (database, table name) -> TTableDetails
        self.privileges = []  # TDBObject records, as get_db_object_privs lists them
        self.dashboards = {}  # (database, dashboard id) -> TDashboard
        self.saml_responses = {}  # SAML response text (the password of a connect without user) -> user name
        self.sql_databases = {}  # database name -> DemoDatabase, made when first used
        self.export_data_dir = None  # COPY statements write into its export folder when set
        self.export_source = None  # a file that COPY statements link into place instead of writing a result

    def fail(self, message):
        raise self.t.TDBException(error_msg=message)

    def new_session(self, user, database):
        session = secrets.token_hex(16)
        self.sessions[session] = self.t.TSessionInfo(user=user, database=database, start_time=int(time.time()),
                                                     is_super=self.users.get(user, {}).get("is_super", False))
        return session

    def session(self, session):
        info = self.sessions.get(session)
        if info is None:
            self.fail("Session not valid.")
        return info

    def check_database(self, name):
        if name not in self.databases:
            self.fail(f"Database name {name} does not exist.")

    def sql(self, session):
        """The SQL engine of the session's database."""
        database = self.session(session).database
        if database not in self.sql_databases:
            self.sql_databases[database] = DemoDatabase()
        return self.sql_databases[database]

    # Operations, named by their wire names.
    def connect(self, user, passwd, dbname):
        if user == "" and passwd in self.saml_responses:  # a SAML login: the response is the password
            user = self.saml_responses[passwd]
        else:
            account = self.users.get(user)
            if account is None or not secrets.compare_digest(account["password"], passwd):
                self.fail("Authentication failure")
        dbname = dbname or DEFAULT_DATABASE
        self.check_database(dbname)
        return self.new_session(user, dbname)

    def krb5_connect(self, inputToken, dbname):
        self.fail("Kerberos login is not enabled")

    def disconnect(self, session):
        self.session(session)
        del self.sessions[session]

    def switch_database(self, session, dbname):
        info = self.session(session)
        self.check_database(dbname)
        info.database = dbname

    def clone_session(self, session):
        info = self.session(session)
        return self.new_session(info.user, info.database)

    def get_session_info(self, session):
        return copy.copy(self.session(session))

    def get_databases(self, session):
        self.session(session)
        return [self.t.TDBInfo(db_name=name, db_owner=owner) for name, owner in self.databases.items()]

    def get_users(self, session):
        self.session(session)
        return sorted(self.users)

    def get_version(self):
        return VERSION

    def get_all_effective_roles_for_user(self, session, userName):
        self.session(session)
        return list(self.roles.get(userName, []))

    def get_tables(self, session):
        """The SQL engine's tables and views, then the tables added with add_table."""
        database = self.session(session).database
        names = self.sql(session).tables()
        return names + [name for db, name in self.tables if db == database and name not in names]

    def get_table_details(self, session, table_name):
        """A table added with add_table, else one of the SQL engine's catalogue."""
        info = self.session(session)
        details = self.tables.get((info.database, table_name))
        if details is not None:
            return copy.deepcopy(details)
        described = self.sql(session).describe(table_name or "")
        if described is None:
            self.fail(f"Table/View {table_name} for catalog {info.database} does not exist.")
        return table_details(self.t, *described)

    def get_dashboard(self, session, dashboard_id):
        info = self.session(session)
        dashboard = self.dashboards.get((info.database, dashboard_id))
        if dashboard is None:
            self.fail(f"Dashboard with dashboard id {dashboard_id} doesn't exist")
        return copy.deepcopy(dashboard)

    def get_db_object_privs(self, session, objectName, type):
        self.session(session)
        return [copy.deepcopy(o) for o in self.privileges
                if o.privilegeObjectType == type and objectName in ("", o.objectName)]

    def has_object_privilege(self, session, granteeName, ObjectName, objectType, permissions):
        """Superusers hold every permission; anyone else what a granted TDBObject of the kind names."""
        self.session(session)
        if self.users.get(granteeName, {}).get("is_super"):
            return True
        return any(o.grantee == granteeName and o.objectName == ObjectName and o.privilegeObjectType == objectType
                   for o in self.privileges)

    def detect_column_types(self, session, file_name, copy_params):
        """One text column with one sample row; the copy parameters come back as sent."""
        self.session(session)
        c = importlib.import_module("common.ttypes")
        column = self.t.TColumnType(
            col_name="column_1", col_type=c.TTypeInfo(type=c.TDatumType.STR, nullable=True, is_array=False,
                                                      encoding=c.TEncodingType.DICT, precision=0, scale=0,
                                                      comp_param=32),
            is_reserved_keyword=False, src_name="column_1", is_system=False, is_physical=True, col_id=1)
        sample = self.t.TRow(cols=[self.t.TDatum(val=self.t.TDatumVal(str_val=file_name, arr_val=[]), is_null=False)])
        row_set = self.t.TRowSet(row_desc=[column], rows=[sample], columns=[], is_columnar=False)
        return self.t.TDetectResult(row_set=row_set, copy_params=copy_params or self.t.TCopyParams())

    def get_server_status(self, session):
        self.session(session)
        return self.t.TServerStatus(read_only=False, version=VERSION, rendering_enabled=False,
                                    start_time=int(time.time()), edition="standin", host_name="localhost",
                                    poly_rendering_enabled=False, role=self.t.TRole.SERVER,
                                    renderer_status_json="")

    def get_status(self, session):
        return [self.get_server_status(session)]

    def get_hardware_info(self, session):
        self.session(session)
        return self.t.TClusterHardwareInfo(hardware_info=[])

    def sql_execute(self, session, query, column_format, nonce, first_n, at_most_n):
        """Runs the statement on the session database's SQL engine; its refusal is the engine's message. With an
        export folder set, a COPY statement writes its file there first."""
        query = query or ""
        engine = self.sql(session)
        copy_statement = COPY_PATTERN.match(query)
        if copy_statement and self.export_data_dir:
            self.write_export(session, *copy_statement.groups())
        try:
            columns, rows, query_type = engine.execute(query)
        except SqlError as e:
            self.fail(str(e))
        return self.t.TQueryResult(row_set=row_set(self.t, columns, rows, bool(column_format)), execution_time_ms=0,
                                   total_time_ms=0, nonce=nonce, debug="", success=True,
                                   query_type=getattr(self.t.TQueryType, query_type))

    def write_export(self, session, query, file_name, options):
        """COPY (query) TO 'file' WITH (...): the result as CSV (the demo table for a query naming "demo"),
        compressed as file_compression asks, in <data>/export/<session>/; or a link to the export source."""
        file_name = file_name.replace("''", "'")
        options = {k: v.replace("''", "'") for k, v in re.findall(r"(\w+)='((?:[^']|'')*)'", options)}
        folder = os.path.join(self.export_data_dir, "export", session)
        os.makedirs(folder, exist_ok=True)
        compression = options.get("file_compression", "none")
        path = os.path.join(folder, file_name + {"gzip": ".gz", "zip": ".zip"}.get(compression, ""))
        if self.export_source:
            if os.path.lexists(path):
                os.remove(path)
            os.link(self.export_source, path)
            return
        rows = DEMO_ROWS if re.search(r"\bdemo\b", query, re.IGNORECASE) else []
        lines = [",".join(name for name, _ in DEMO_COLUMNS)] if options.get("header") == "true" else []
        lines += [",".join("" if v is None else str(v).lower() if isinstance(v, bool) else str(v) for v in row)
                  for row in rows]
        data = "".join(line + "\n" for line in lines).encode()
        if compression == "gzip":
            data = gzip.compress(data)
        elif compression == "zip":
            buffer = io.BytesIO()
            with zipfile.ZipFile(buffer, "w") as archive:
                archive.writestr(file_name, data)
            data = buffer.getvalue()
        with open(path, "wb") as f:
            f.write(data)

    def sql_validate(self, session, query):
        """The result columns of the statement, compiled by the SQL engine but not run."""
        try:
            columns = self.sql(session).validate(query or "")
        except SqlError as e:
            self.fail(str(e))
        return [column_type(self.t, name, type_name, i + 1, nullable)
                for i, (name, type_name, nullable) in enumerate(columns)]

    def interrupt(self, query_session, interrupt_session):
        self.session(query_session)

    def set_execution_mode(self, session, mode):
        self.session(session)


# ---- the server ---------------------------------------------------------------------------------------------

class Rule:
    """A scripted answer for one operation ("*" for any), used `times` times (None: until reset). With `match`
    ({argument name: regular expression}), only for calls whose arguments all match (re.search on the
    argument's text, e.g. {"query": r"^DROP SERVER"} for sql_execute)."""

    FIELDS = ("reply", "error", "empty", "both", "http_status", "http_body", "delay", "raw", "method_name",
              "seqid_offset", "message_type", "app_exception")

    def __init__(self, method, times=None, match=None, **action):
        unknown = set(action) - set(self.FIELDS)
        if unknown:
            raise ValueError(f"unknown rule fields: {sorted(unknown)}")
        self.method, self.times, self.action = method, times, action
        self.match = {name: re.compile(pattern) for name, pattern in (match or {}).items()}

    def matches(self, method, args):
        if self.method not in (method, "*") or not (self.times is None or self.times > 0):
            return False
        args = args or {}
        def text(value):
            return value if isinstance(value, str) else json.dumps(value)
        return all(name in args and pattern.search(text(args[name])) for name, pattern in self.match.items())


LARGE_VALUE = 1 << 20  # arguments from this size on are recorded by their hash


def fingerprint(value):
    """The SHA-256 of a (large) bytes or text value, in hex."""
    return hashlib.sha256(value if isinstance(value, bytes) else value.encode()).hexdigest()


def set_large_values_aside(args):
    """A copy of `args` without its large top-level values, and their fingerprints by name."""
    if args is None:
        return None, {}
    large = {spec[2]: getattr(args, spec[2]) for spec in args.thrift_spec if spec is not None
             and isinstance(getattr(args, spec[2]), (bytes, str)) and len(getattr(args, spec[2])) >= LARGE_VALUE}
    kept = copy.copy(args)
    for name in large:
        setattr(kept, name, None)
    return kept, {name: fingerprint(value) for name, value in large.items()}


class FastBase64JSONFactory:
    """The JSON protocol, reading a Base64 value of a memory buffer in one step (Base64 text holds no quote): the
    library reads one character at a time, which takes minutes for a bulk load's payload."""

    def getProtocol(self, trans):
        from thrift.protocol import TJSONProtocol
        from thrift.transport import TTransport

        class Protocol(TJSONProtocol.TJSONProtocol):
            def readJSONBase64(self):
                if not isinstance(self.trans, TTransport.TMemoryBuffer):
                    return super().readJSONBase64()
                self.context.read()
                self.readJSONSyntaxChar(TJSONProtocol.QUOTE)
                data, start = self.trans._buffer.getvalue(), self.trans._buffer.tell()
                end = data.find(b'"', start)
                if end < 0:
                    raise TJSONProtocol.TProtocolException(TJSONProtocol.TProtocolException.INVALID_DATA,
                                                           "unterminated string")
                self.trans._buffer.seek(end + 1)
                text = data[start:end]
                if b"\\" in text:
                    text = json.loads(b'"' + text + b'"').encode()
                return base64.b64decode(text + b"=" * (-len(text) % 4))

        return Protocol(trans)


class StandIn:
    """The stand-in service. `start()` opens the binary and the JSON port on 127.0.0.1."""

    def __init__(self, binary_port=0, json_port=0, host="127.0.0.1"):
        self.service_module, self.ttypes = load_generated_code()
        from thrift.protocol import TBinaryProtocol
        self.protocols = {"binary": TBinaryProtocol.TBinaryProtocolFactory(), "json": FastBase64JSONFactory()}
        self.lock = threading.Lock()
        self.service = DefaultService(self.ttypes)
        self.rules = []
        self._calls = []
        self._early_answers = []
        self._incomplete = []
        self.servers = {"binary": self._make_server(host, binary_port, "binary"),
                        "json": self._make_server(host, json_port, "json")}
        self.threads = []

    # -- life ------------------------------------------------------------------------------------------
    def start(self):
        for server in self.servers.values():
            # A short poll interval, so that stop() (which waits for the next poll) takes milliseconds, not a second.
            t = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.02}, daemon=True)
            t.start()
            self.threads.append(t)
        return self

    def stop(self):
        for server in self.servers.values():
            server.shutdown()
            server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def binary_port(self):
        return self.servers["binary"].server_address[1]

    @property
    def json_port(self):
        return self.servers["json"].server_address[1]

    @property
    def binary_url(self):
        return f"http://127.0.0.1:{self.binary_port}"

    @property
    def json_url(self):
        return f"http://127.0.0.1:{self.json_port}"

    # -- scripting -------------------------------------------------------------------------------------
    def script(self, method, times=None, match=None, **action):
        """Adds a rule. Actions: reply=<value (Thrift object or its JSON form)>, error="<TDBException text>",
        empty=True (neither field), both=True (reply and error), http_status=503 (with http_body), delay=<s>,
        raw=<reply bytes>, method_name/seqid_offset/message_type (tamper the reply header),
        app_exception={"type": n, "message": "..."}. `match` limits the rule to calls whose arguments match
        ({name: regular expression}); the first rule that applies is taken."""
        with self.lock:
            self.rules.append(Rule(method, times, match, **action))

    def queries(self):
        """The statements of the recorded sql_execute calls, in order."""
        return [c["args"]["query"] for c in self.calls("sql_execute")]

    def reset(self):
        with self.lock:
            self.rules.clear()
            self._calls.clear()
            self._early_answers.clear()
            self._incomplete.clear()
            self.service = DefaultService(self.ttypes)

    def calls(self, method=None):
        """The recorded calls: dicts with method, seqid, protocol, content_type, path, args (JSON form),
        large_values (the SHA-256 of each argument of LARGE_VALUE bytes or more, left out of args), body (the
        received bytes in Base64; None from LARGE_VALUE bytes on) and body_sha256."""
        with self.lock:
            return [dict(c) for c in self._calls if method is None or c["method"] == method]

    def clear_calls(self):
        with self.lock:
            self._calls.clear()

    def add_user(self, name, password, is_super=False):
        with self.lock:
            self.service.users[name] = {"password": password, "is_super": is_super}

    def add_database(self, name, owner=DEMO_USER):
        with self.lock:
            self.service.databases[name] = owner

    def grant_role(self, grantee, role):
        with self.lock:
            self.service.roles.setdefault(grantee, []).append(role)

    def add_table(self, name, details, database=DEFAULT_DATABASE):
        """`details`: a TTableDetails or its JSON form (enumerations as numbers)."""
        details = from_json(details, _ttype().STRUCT, [self.ttypes.TTableDetails, None])
        with self.lock:
            self.service.tables[(database, name)] = details

    def add_dashboard(self, record, database=DEFAULT_DATABASE):
        """`record`: a TDashboard or its JSON form; get_dashboard finds it by its `dashboard_id`."""
        record = from_json(record, _ttype().STRUCT, [self.ttypes.TDashboard, None])
        with self.lock:
            self.service.dashboards[(database, record.dashboard_id)] = record

    def add_privilege(self, record):
        """`record`: a TDBObject or its JSON form (enumerations as numbers)."""
        record = from_json(record, _ttype().STRUCT, [self.ttypes.TDBObject, None])
        with self.lock:
            self.service.privileges.append(record)

    def add_saml_response(self, response, user):
        """`connect` with an empty user name and `response` as the password logs in as `user`."""
        with self.lock:
            self.service.saml_responses[response] = user
    def set_export_folder(self, data_dir, source=None):
        """COPY statements write their file into <data_dir>/export/<session>/; with `source`, as a hard link to
        that file (same file system) instead of the query's result."""
        with self.lock:
            self.service.export_data_dir, self.service.export_source = data_dir, source

    def new_session(self, user=DEMO_USER, database=DEFAULT_DATABASE):
        with self.lock:
            return self.service.new_session(user, database)

    def sessions(self):
        with self.lock:
            return {k: struct_to_json(v) for k, v in self.service.sessions.items()}

    # -- serving ---------------------------------------------------------------------------------------
    def _make_server(self, host, port, protocol):
        standin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            disable_nagle_algorithm = True  # replies leave at once, not when the previous one is acknowledged

            def log_message(self, *args):
                pass

            def _body(self):
                """The whole body; None, recorded and the connection closed, when it ends before its length."""
                announced = int(self.headers.get("Content-Length") or 0)
                try:
                    body = self.rfile.read(announced)
                except OSError:
                    body = b""
                if len(body) < announced:
                    standin._record_incomplete(self.path, announced, len(body), answered=False)
                    self.close_connection = True
                    return None
                return body

            def _send(self, status, body=b"", content_type="application/x-thrift"):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                # Head and body in one write: a body written after its head waits for the peer's delayed
                # acknowledgement (about 40 ms) before it leaves, on every kept-alive call.
                self._headers_buffer.append(b"\r\n" + body)
                self.flush_headers()

            def do_GET(self):
                if self.path.startswith(CONTROL_PREFIX):
                    return standin._control(self, "GET", b"")
                self._send(405, b"")

            def do_DELETE(self):
                if self.path.startswith(CONTROL_PREFIX):
                    body = self._body()
                    return None if body is None else standin._control(self, "DELETE", body)
                self._send(405, b"")

            def do_POST(self):
                early = None if self.path.startswith(CONTROL_PREFIX) else standin._take_early_answer()
                if early is not None:
                    return self._answer_early(early)
                body = self._body()
                if body is None:
                    return
                if self.path.startswith(CONTROL_PREFIX):
                    return standin._control(self, "POST", body)
                status, reply = standin.handle_call(protocol, body, self.headers.get("Content-Type", ""), self.path)
                self._send(status, reply)

            def _answer_early(self, early):
                """Reads only the first bytes of the body, answers and closes the connection unread."""
                announced = int(self.headers.get("Content-Length") or 0)
                try:
                    received = len(self.rfile.read(min(early["after"], announced)))
                except OSError:
                    received = 0
                standin._record_incomplete(self.path, announced, received, answered=True)
                self.close_connection = True
                self._send(early["status"], early["body"], "text/plain")

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        return Server((host, port), Handler)

    def _control(self, handler, method, body):
        """The control API for a stand-in that runs as its own process."""
        path = handler.path[len(CONTROL_PREFIX):].split("?")[0]
        try:
            data = json.loads(body) if body else {}
            if method == "POST" and path == "script":
                self.script(data.pop("method"), data.pop("times", None), **data)
                result = {}
            elif method == "POST" and path == "reset":
                self.reset()
                result = {}
            elif method == "GET" and path == "calls":
                result = self.calls()
            elif method == "DELETE" and path == "calls":
                self.clear_calls()
                result = {}
            elif method == "POST" and path == "users":
                self.add_user(data["name"], data["password"], data.get("is_super", False))
                result = {}
            elif method == "POST" and path == "databases":
                self.add_database(data["name"], data.get("owner", DEMO_USER))
                result = {}
            elif method == "POST" and path == "roles":
                self.grant_role(data["grantee"], data["role"])
                result = {}
            elif method == "POST" and path == "tables":
                self.add_table(data["name"], data["details"], data.get("database", DEFAULT_DATABASE))
                result = {}
            elif method == "POST" and path == "dashboards":
                self.add_dashboard(data["dashboard"], data.get("database", DEFAULT_DATABASE))
                result = {}
            elif method == "POST" and path == "privileges":
                self.add_privilege(data)
                result = {}
            elif method == "POST" and path == "saml-responses":
                self.add_saml_response(data["response"], data["user"])
                result = {}
            elif method == "POST" and path == "sessions":
                result = {"session": self.new_session(data.get("user", DEMO_USER),
                                                      data.get("database", DEFAULT_DATABASE))}
            elif method == "GET" and path == "sessions":
                result = self.sessions()
            else:
                return handler._send(404, b'{"error":"no such control route"}', "application/json")
        except (ValueError, KeyError, TypeError) as e:
            return handler._send(400, json.dumps({"error": str(e)}).encode(), "application/json")
        handler._send(200, json.dumps(result).encode(), "application/json")

    def answer_early(self, after_bytes, status, body=b""):
        """The next call is answered (`status`, `body` as text/plain) once `after_bytes` of its body have arrived,
        and its connection closed without reading the rest."""
        with self.lock:
            self._early_answers.append({"after": after_bytes, "status": status, "body": body})

    def incomplete_requests(self):
        """The requests whose body did not all arrive: dicts with path, announced and received (bytes) and
        answered (True: answered early by answer_early; False: the body ended before its length)."""
        with self.lock:
            return [dict(r) for r in self._incomplete]

    def _take_early_answer(self):
        with self.lock:
            return self._early_answers.pop(0) if self._early_answers else None

    def _record_incomplete(self, path, announced, received, answered):
        with self.lock:
            self._incomplete.append({"path": path, "announced": announced, "received": received,
                                     "answered": answered})

    def _take_rule(self, method, args=None):
        with self.lock:
            for rule in self.rules:
                if rule.matches(method, args):
                    if rule.times is not None:
                        rule.times -= 1
                    return rule
        return None

    def handle_call(self, protocol, body, content_type, path):
        """Answers one posted message: (HTTP status, reply bytes)."""
        from thrift.Thrift import TApplicationException, TMessageType, TType
        from thrift.transport import TTransport
        factory = self.protocols[protocol]
        iprot = factory.getProtocol(TTransport.TMemoryBuffer(body))
        try:
            name, _, seqid = iprot.readMessageBegin()
        except Exception as e:  # not a Thrift message at all
            return 400, f"unreadable message: {e}".encode()
        args_cls = getattr(self.service_module, f"{name}_args", None)
        result_cls = getattr(self.service_module, f"{name}_result", None)
        args, unreadable = None, None
        if args_cls is not None:
            args = args_cls()
            try:
                args.read(iprot)
                iprot.readMessageEnd()
            except Exception as e:  # whatever the library raises for bytes that are no such record
                args, unreadable = None, f"could not read the arguments of {name}: {e}"
        kept, large = set_large_values_aside(args)
        args_json = struct_to_json(kept) if kept is not None else None
        with self.lock:
            self._calls.append({"method": name, "seqid": seqid, "protocol": protocol, "content_type": content_type,
                                "path": path, "args": args_json,
                                "large_values": large, "body_sha256": fingerprint(body),
                                "body": base64.b64encode(body).decode() if len(body) < LARGE_VALUE else None})
        if unreadable:
            return 200, application_exception(factory, name, seqid, TApplicationException.PROTOCOL_ERROR, unreadable)
        rule = self._take_rule(name, args_json)
        action = rule.action if rule else {}
        if action.get("delay"):
            time.sleep(float(action["delay"]))
        if action.get("http_status"):
            body = action.get("http_body", b"")
            return int(action["http_status"]), body.encode() if isinstance(body, str) else body
        if "raw" in action:
            raw = action["raw"]
            return 200, base64.b64decode(raw) if isinstance(raw, str) else raw

        reply_name = action.get("method_name", name)
        reply_seqid = seqid + int(action.get("seqid_offset", 0))
        if args_cls is None or "app_exception" in action:
            spec = action.get("app_exception", {"type": TApplicationException.UNKNOWN_METHOD,
                                                 "message": f"Unknown function {name}"})
            return 200, application_exception(factory, reply_name, reply_seqid, spec.get("type", 0),
                                               spec.get("message"))
        out = TTransport.TMemoryBuffer()
        oprot = factory.getProtocol(out)
        result = result_cls()
        success_spec = result_cls.thrift_spec[0] if result_cls.thrift_spec else None
        if "reply" in action or action.get("both"):
            value = action.get("reply")
            if success_spec is not None:
                if value is not None and not hasattr(value, "thrift_spec") and success_spec[1] == TType.STRUCT:
                    value = from_json(value, success_spec[1], success_spec[3])
                elif isinstance(value, (list, dict)) and success_spec[1] != TType.STRUCT:
                    value = from_json(value, success_spec[1], success_spec[3])
                result.success = value
        if "error" in action:
            result.e = self.ttypes.TDBException(error_msg=action["error"])
        if not action.get("empty") and "reply" not in action and "error" not in action:
            self._run_default(name, args, result)
        oprot.writeMessageBegin(reply_name, int(action.get("message_type", TMessageType.REPLY)), reply_seqid)
        result.write(oprot)
        oprot.writeMessageEnd()
        return 200, out.getvalue()

    def _run_default(self, name, args, result):
        operation = getattr(self.service, name, None)
        if operation is None:
            return  # an operation without default behaviour answers with neither field
        values = [getattr(args, spec[2]) for spec in args.thrift_spec if spec is not None]
        try:
            with self.lock:
                value = operation(*values)
        except self.ttypes.TDBException as e:
            result.e = e
            return
        if hasattr(result, "success"):
            result.success = value


def application_exception(factory, name, seqid, kind, message):
    """A reply message that carries a TApplicationException."""
    from thrift.Thrift import TApplicationException, TMessageType
    from thrift.transport import TTransport
    out = TTransport.TMemoryBuffer()
    oprot = factory.getProtocol(out)
    oprot.writeMessageBegin(name, TMessageType.EXCEPTION, seqid)
    TApplicationException(kind, message).write(oprot)
    oprot.writeMessageEnd()
    return out.getvalue()


def process_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def main():
    parser = argparse.ArgumentParser(description="Stand-in database service (binary and JSON Thrift over HTTP).")
    parser.add_argument("--binary-port", type=int, default=6276)
    parser.add_argument("--json-port", type=int, default=6278)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--ports-file", help="write {\"binary\": port, \"json\": port} here once listening")
    parser.add_argument("--exit-with-pid", type=int, help="stop when the process with this id has ended")
    parser.add_argument("--export-data-dir", help="COPY statements write into this data directory's export folder")
    parser.add_argument("--export-source", help="with --export-data-dir: COPY links this file into place")
    parser.add_argument("--servers-list", help="write a servers list for the demo login here (removed at stop)")
    options = parser.parse_args()
    standin = StandIn(options.binary_port, options.json_port, options.host).start()
    if options.export_data_dir:
        standin.set_export_folder(options.export_data_dir, options.export_source)
    if options.servers_list:
        write_servers_list(options.servers_list)
    if options.ports_file:
        tmp = options.ports_file + ".tmp"
        with open(tmp, "w") as f:
            json.dump({"binary": standin.binary_port, "json": standin.json_port}, f)
        os.replace(tmp, options.ports_file)
    print(f"stand-in database service: binary {standin.binary_url}, JSON {standin.json_url}", flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    while not stop.wait(0.5):
        if options.exit_with_pid and not process_alive(options.exit_with_pid):
            break
    standin.stop()
    if options.servers_list and os.path.exists(options.servers_list):
        os.remove(options.servers_list)


if __name__ == "__main__":
    main()
