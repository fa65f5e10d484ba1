"""Connected tables, column-type detection and supported data sources through the built server and the stand-in:
the exact statements that reach the database (as the stand-in records them), their order, and every answer."""
import json
import os

import pytest

from server_client import DEMO_USER, login, request, start_server
from startup_support import all_log_lines, logfmt_message

JSON_TYPE = "application/json; charset=UTF-8"
TEXT_TYPE = "text/plain; charset=UTF-8"


@pytest.fixture
def verbose_server(standin, key):
    with start_server("--verbose", standin=standin, key=key) as running:
        yield running


def call(server, method, path, body=None, cookie=None, content_type=None):
    """A request from the data manager page of database "velmar"; `body` a dict/list (sent as JSON) or text."""
    headers = {"Content-Type": content_type} if content_type else None
    return request(server, method, path, body, cookie=cookie, headers=headers,
                   referer=f"http://127.0.0.1:{server.port}/velmar/data-manager")


def messages(server):
    return [logfmt_message(line) for line in all_log_lines(server.workdir)]


def col(name, type_, encoding=None, size=None, **more):
    info = {"type": type_, **more}
    if encoding is not None:
        info["encoding"] = encoding
    if size is not None:
        info["size"] = size
    return {"col_name": name, "col_type": info}


def boom(standin, pattern, text="boom", times=1):
    """The next statement that matches `pattern` fails with a database exception."""
    standin.script("sql_execute", times=times, match={"query": pattern}, error=text)


def exception(text):
    return f"TDBException({{ErrorMsg:{text}}})"


# ---- create: the statements of each kind ----------------------------------------------------------------------

SERVER_FILE = "/tables/create/connect/server-file"
S3 = "/tables/create/connect/s3"
ODBC = "/tables/create/connect/odbc"
MANUAL = "REFRESH_TIMING_TYPE='MANUAL',REFRESH_UPDATE_TYPE='ALL'"

CREATE_CASES = [
    ("server file, tab delimiter, quote in path", SERVER_FILE,
     {"tableName": "local", "path": "/data/it's.csv", "rowDescriptor": [col("a", "INT"), col("b", "STR", "DICT", 16)],
      "copyParams": {"delimiter": "\t"}},
     ["CREATE SERVER local_server FOREIGN DATA WRAPPER DELIMITED_FILE WITH (storage_type='LOCAL_FILE')",
      "CREATE FOREIGN TABLE local (a INT,b TEXT ENCODING DICT(16)) SERVER local_server WITH("
      f"file_path='/data/it''s.csv',delimiter='\\t',{MANUAL})"]),
    ("server file, newline delimiter, no columns", SERVER_FILE,
     {"tableName": "nl", "path": "/p", "copyParams": {"delimiter": "\n"}},
     ["CREATE SERVER nl_server FOREIGN DATA WRAPPER DELIMITED_FILE WITH (storage_type='LOCAL_FILE')",
      f"CREATE FOREIGN TABLE nl () SERVER nl_server WITH(file_path='/p',delimiter='\\n',{MANUAL})"]),
    ("server file without copy parameters", SERVER_FILE,
     {"tableName": "bare", "path": "/p", "rowDescriptor": [col("n", "INT", "DICT", 4)]},
     ["CREATE SERVER bare_server FOREIGN DATA WRAPPER DELIMITED_FILE WITH (storage_type='LOCAL_FILE')",
      "CREATE FOREIGN TABLE bare (n INT ENCODING DICT(32)) SERVER bare_server WITH(file_path='/p',delimiter='',"
      f"{MANUAL})"]),
    ("server file, parquet and a refresh schedule", SERVER_FILE,
     {"tableName": "pq", "path": "/data/p.parquet",
      "rowDescriptor": [col("d", "DECIMAL", precision=10, scale=2, is_array=True), col("ok", "BOOL")],
      "copyParams": {"source_type": "PARQUET_FILE", "delimiter": "|"},
      "refreshInfo": {"timing_type": "SCHEDULED", "update_type": "APPEND", "start_date_time": "2025-01-01 00:00:00",
                      "interval_type": "DAY", "interval_count": 2}},
     ["CREATE SERVER pq_server FOREIGN DATA WRAPPER PARQUET_FILE WITH (storage_type='LOCAL_FILE')",
      "CREATE FOREIGN TABLE pq (d DECIMAL(10,2)[],ok BOOLEAN) SERVER pq_server WITH(file_path='/data/p.parquet',"
      "REFRESH_TIMING_TYPE='SCHEDULED',REFRESH_UPDATE_TYPE='APPEND',REFRESH_START_DATE_TIME='2025-01-01 00:00:00',"
      "REFRESH_INTERVAL='2D')"]),
    ("s3 with S3_SELECT and empty keys", S3,
     {"tableName": "trips", "bucket": "my-bucket", "basePath": "trips/2024/", "awsRegion": "us-west-2",
      "accessType": "S3_SELECT", "isParquet": True,
      "rowDescriptor": [col("city", "STR", "DICT"), col("at", "TIMESTAMP", "FIXED", 32),
                        col("day", "DATE", "DATE_IN_DAYS", 16)],
      "copyParams": {"delimiter": ","}},
     ["CREATE SERVER trips_server FOREIGN DATA WRAPPER DELIMITED_FILE WITH (storage_type='AWS_S3',"
      "s3_bucket='my-bucket',aws_region='us-west-2')",
      "CREATE USER MAPPING FOR PUBLIC SERVER trips_server WITH (s3_access_key = '', s3_secret_key = '')",
      "CREATE FOREIGN TABLE trips (city TEXT ENCODING DICT(32),at TIMESTAMP ENCODING FIXED(32),"
      "day DATE ENCODING DAYS(16)) SERVER trips_server WITH(file_path='trips/2024/',delimiter=',',"
      f"{MANUAL},S3_ACCESS_TYPE='S3_SELECT')"]),
    ("s3 with both keys, a region only, geo columns", S3,
     {"tableName": "geo", "awsRegion": "eu-central-1", "accessId": "AKIA'X", "secretKey": "s3cr'et", "basePath": "g/",
      "rowDescriptor": [col("p", "POINT", "GEOINT", 32), col("g", "GEOGRAPHY", "GEOINT", 32),
                        col("m", "MULTIPOINT", "GEOINT", 16), col("r", "INT", "RL", 8)]},
     ["CREATE SERVER geo_server FOREIGN DATA WRAPPER DELIMITED_FILE WITH (storage_type='AWS_S3',"
      "aws_region='eu-central-1')",
      "CREATE USER MAPPING FOR PUBLIC SERVER geo_server WITH (s3_access_key = 'AKIA''X', s3_secret_key = 's3cr''et')",
      "CREATE FOREIGN TABLE geo (p POINT,g GEOGRAPHY ENCODING COMPRESSED(32),m MULTIPOINT ENCODING COMPRESSED(16),"
      f"r INT) SERVER geo_server WITH(file_path='g/',delimiter='',{MANUAL})"]),
    ("s3 with one key only and no bucket: local files, no mapping", S3,
     {"tableName": "one", "accessId": "AK", "accessType": "OTHER", "basePath": "x"},
     ["CREATE SERVER one_server FOREIGN DATA WRAPPER DELIMITED_FILE WITH (storage_type='LOCAL_FILE')",
      "CREATE FOREIGN TABLE one () SERVER one_server WITH(file_path='x',delimiter='',"
      f"{MANUAL},S3_ACCESS_TYPE='OTHER')"]),
    ("odbc", ODBC,
     {"tableName": "orders", "driver": "PostgreSQL", "dbName": "shop", "dbHost": "db.local", "port": 5432,
      "sqlSelect": "SELECT * FROM o WHERE s = 'x'", "sqlOrderBy": "id", "username": "reader", "password": "pa'ss",
      "rowDescriptor": [col("id", "BIGINT")], "dataWarehouse": "wh", "role": "analyst",
      "refreshInfo": {"timing_type": "SCHEDULED", "interval_type": "HOUR", "interval_count": 6}},
     ["CREATE SERVER orders_server FOREIGN DATA WRAPPER ODBC WITH(connection_string = "
      "'Driver=PostgreSQL;Database=shop;Server=db.local;Port=5432;Warehouse=wh;Role=analyst')",
      "CREATE USER MAPPING FOR PUBLIC SERVER orders_server WITH (credential_string = 'UID=reader;PWD=pa''ss')",
      "CREATE FOREIGN TABLE orders (id BIGINT) SERVER orders_server WITH("
      "sql_select = 'SELECT * FROM o WHERE s = ''x''',"
      "sql_order_by = 'id',REFRESH_TIMING_TYPE='SCHEDULED',REFRESH_UPDATE_TYPE='ALL',REFRESH_INTERVAL='6H')"]),
    ("odbc: ; and } stay inside their values, empty credentials keep both keys", ODBC,
     {"tableName": "w", "driver": "{ODBC Driver 18}", "dbName": "a;Database=evil", "dbHost": "h}x", "port": 0,
      "username": "", "password": ""},
     ["CREATE SERVER w_server FOREIGN DATA WRAPPER ODBC WITH(connection_string = "
      "'Driver={ODBC Driver 18};Database={a;Database=evil};Server={h}}x}')",
      "CREATE USER MAPPING FOR PUBLIC SERVER w_server WITH (credential_string = 'UID=;PWD=')",
      f"CREATE FOREIGN TABLE w () SERVER w_server WITH(sql_select = '',sql_order_by = '',{MANUAL})"]),
    ("odbc: a password holding ; and }", ODBC,
     {"tableName": "v", "driver": "D", "username": "u;x", "password": "p;PWD=other}"},
     ["CREATE SERVER v_server FOREIGN DATA WRAPPER ODBC WITH(connection_string = 'Driver=D')",
      "CREATE USER MAPPING FOR PUBLIC SERVER v_server WITH (credential_string = 'UID={u;x};PWD={p;PWD=other}}}')",
      f"CREATE FOREIGN TABLE v () SERVER v_server WITH(sql_select = '',sql_order_by = '',{MANUAL})"]),
]


def test_create_sends_the_statements_of_each_kind(server, standin):
    cookie = login(server).cookie
    session = [s for s, info in standin.sessions().items() if info["user"] == DEMO_USER][0]
    for what, path, body, statements in CREATE_CASES:
        standin.clear_calls()
        answer = call(server, "POST", path, body, cookie)
        assert (answer.status, answer.body) == (201, b""), (what, answer.text)
        assert standin.queries() == statements, what
        assert {c["args"]["session"] for c in standin.calls()} == {session}, what
        assert all(c["args"]["column_format"] and c["args"]["first_n"] == -1 for c in standin.calls()), what


def test_create_bodies_bind_like_the_framework_binder(server, standin):
    cookie = login(server).cookie
    standin.clear_calls()
    # Keys match without regard to case, unknown ones are ignored, null leaves the zero value; a charset is fine.
    answer = call(server, "POST", SERVER_FILE, json.dumps({"TABLENAME": "k", "Path": "/k", "copyParams": None,
                                                           "extra": [1]}),
                  cookie, content_type="application/json; charset=utf-8")
    assert answer.status == 201
    assert standin.queries()[1] == (
        f"CREATE FOREIGN TABLE k () SERVER k_server WITH(file_path='/k',delimiter='',{MANUAL})")

    for body, content_type, error in [
        ('{"tableName": "t", "port": 1.5}', "application/json", "cannot read port of models.OdbcFSIConfig: "
                                                                "expected an integer"),
        ('{"tableName": 5}', "application/json", "cannot read tableName of models.OdbcFSIConfig: expected a string"),
        ('{"refreshInfo": {"update_type": "SOMETIMES"}}', "application/json",
         "not a valid TTableRefreshUpdateType string"),
        ('{"rowDescriptor": [{"col_name": "a", "col_type": {"type": "TEXT"}}]}', "application/json",
         "not a valid TDatumType string"),
        ('{"rowDescriptor": [{"col_name": "a"}]}', "application/json", "column 1 of rowDescriptor has no col_type"),
        ("", "application/json", "EOF"),
        ("[1]", "application/json", "cannot read models.OdbcFSIConfig: expected an object"),
        ('{"tableName": "t"}', "text/plain", "Unsupported Media Type"),
        ('{"tableName": "t"}', None, "Unsupported Media Type"),
    ]:
        answer = call(server, "POST", ODBC, body, cookie, content_type=content_type)
        assert (answer.status, answer.body) == (400, b""), body
        assert messages(server)[-1] == "Bad request body" + error, body
    assert len(standin.queries()) == 2  # nothing more was sent


def test_create_failures_and_their_prefixes(server, standin):
    cookie = login(server).cookie
    body = {"tableName": "t", "driver": "D", "username": "u", "password": "p"}

    boom(standin, r"^CREATE SERVER", "server exists")
    standin.clear_calls()
    answer = call(server, "POST", ODBC, body, cookie)
    assert (answer.status, answer.text, answer.headers["Content-Type"]) == (
        400, "Could not create FSI server: " + exception("server exists"), TEXT_TYPE)
    assert standin.queries() == [
        "CREATE SERVER t_server FOREIGN DATA WRAPPER ODBC WITH(connection_string = 'Driver=D')"]
    assert messages(server)[-1] == answer.text

    boom(standin, r"^CREATE USER MAPPING", "mapping refused")
    standin.clear_calls()
    answer = call(server, "POST", ODBC, body, cookie)
    assert (answer.status, answer.text) == (400, "Could not create FSI user mapping: " + exception("mapping refused"))
    assert len(standin.queries()) == 2  # the server stays: no DROP

    boom(standin, r"^CREATE FOREIGN TABLE", "table exists")
    standin.clear_calls()
    answer = call(server, "POST", S3, {"tableName": "t", "accessType": "S3_SELECT"}, cookie)
    assert (answer.status, answer.text) == (400, "Could not create foreign table: " + exception("table exists"))
    queries = standin.queries()
    assert queries[:2] == [
        "CREATE SERVER t_server FOREIGN DATA WRAPPER DELIMITED_FILE WITH (storage_type='LOCAL_FILE')",
        "CREATE USER MAPPING FOR PUBLIC SERVER t_server WITH (s3_access_key = '', s3_secret_key = '')"]
    # Rollback: only the server this request made; a table that existed before survives.
    assert queries[2].startswith("CREATE FOREIGN TABLE t (") and queries[3:] == ["DROP SERVER IF EXISTS t_server"]

    boom(standin, r"^CREATE FOREIGN TABLE", "table exists")
    boom(standin, r"^DROP SERVER", "cannot drop")
    standin.clear_calls()
    answer = call(server, "POST", ODBC, body, cookie)
    assert (answer.status, answer.text) == (400, "Could not create foreign table: " + exception("table exists"))
    assert standin.queries()[-1] == "DROP SERVER IF EXISTS t_server"
    assert not any(q.startswith("DROP FOREIGN TABLE") for q in standin.queries())


def test_refused_names_send_nothing_or_roll_the_server_back(server, standin):
    cookie = login(server).cookie
    standin.clear_calls()
    for path, body in [(SERVER_FILE, {"tableName": "a b", "path": "/p"}), (S3, {"tableName": "1t"}),
                       (ODBC, {"tableName": "t;DROP TABLE x"}), (ODBC, {})]:
        answer = call(server, "POST", path, body, cookie)
        assert answer.status == 400 and answer.text.startswith("Could not create FSI server: table name \""), body
    assert standin.queries() == []

    # A refused column name fails the table: the server made a moment ago is dropped again, no table is.
    answer = call(server, "POST", SERVER_FILE, {"tableName": "t", "path": "/p", "rowDescriptor": [col("x y", "INT")]},
                  cookie)
    assert answer.status == 400 and answer.text.startswith("Could not create foreign table: column name \"x y\"")
    assert standin.queries() == [
        "CREATE SERVER t_server FOREIGN DATA WRAPPER DELIMITED_FILE WITH (storage_type='LOCAL_FILE')",
        "DROP SERVER IF EXISTS t_server"]

    standin.clear_calls()
    cases = [
        ("PATCH", "/tables/connected/a%20b/rename/c", None, "Could not rename foreign table: "),
        ("PATCH", "/tables/connected/a/rename/2c", None, "Could not rename foreign table: "),
        ("PATCH", "/tables/connected/a%20b/refresh-schedule", {}, "Could not update foreign table refresh schedule: "),
        ("GET", "/tables/connected/a%20b/refresh", None, "Could not refresh foreign table: "),
        ("DELETE", "/tables/connected/a%20b", None, "Could not drop foreign table: "),
        ("PATCH", "/tables/connected/a%20b/rename-columns", [{"columnName": "x", "newColumnName": "y"}],
         "Could not rename foreign table column(s):  "),
        ("PATCH", "/tables/connected/t/rename-columns", [{"columnName": "x", "newColumnName": "y"},
                                                          {"columnName": "ok", "newColumnName": "not ok"}],
         "Could not rename foreign table column(s):  "),
        ("PATCH", "/tables/connected/t/rename-columns", [None], "Could not rename foreign table column(s):  "),
    ]
    for method, path, body, prefix in cases:
        answer = call(server, method, path, body, cookie)
        assert answer.status == 400 and answer.text.startswith(prefix), (path, answer.text)
        assert "is not a plain identifier" in answer.text, path
    assert standin.queries() == []


# ---- rename, columns, schedule, refresh, drop --------------------------------------------------------------------

def test_rename_renames_server_then_table_and_reverts_the_server(server, standin):
    cookie = login(server).cookie
    standin.clear_calls()
    answer = call(server, "PATCH", "/tables/connected/old_t/rename/new_t", cookie=cookie)
    assert (answer.status, answer.body) == (202, b"")
    forward = ["ALTER SERVER old_t_server RENAME TO new_t_server", "ALTER FOREIGN TABLE old_t RENAME TO new_t"]
    assert standin.queries() == forward

    boom(standin, r"^ALTER FOREIGN TABLE", "no such table")
    standin.clear_calls()
    answer = call(server, "PATCH", "/tables/connected/old_t/rename/new_t", cookie=cookie)
    assert (answer.status, answer.text) == (400, "Could not rename foreign table: " + exception("no such table"))
    assert standin.queries() == forward + ["ALTER SERVER new_t_server RENAME TO old_t_server"]
    assert messages(server)[-2:] == ["Could not rename table: " + exception("no such table"), answer.text]

    boom(standin, r"^ALTER FOREIGN TABLE", "no such table")
    boom(standin, r"^ALTER SERVER new_t_server", "cannot revert")
    answer = call(server, "PATCH", "/tables/connected/old_t/rename/new_t", cookie=cookie)
    assert (answer.status, answer.text) == (400, "Could not rename foreign table: " + exception("no such table"))
    assert "Could not revert server rename: " + exception("cannot revert") in messages(server)

    boom(standin, r"^ALTER SERVER", "no such server")
    standin.clear_calls()
    answer = call(server, "PATCH", "/tables/connected/old_t/rename/new_t", cookie=cookie)
    assert (answer.status, answer.text) == (400, "Could not rename foreign table: " + exception("no such server"))
    assert standin.queries() == forward[:1]
    assert messages(server)[-2] == "Could not rename server: " + exception("no such server")


def test_rename_columns_batch_goes_on_past_a_failure(server, standin):
    cookie = login(server).cookie
    standin.clear_calls()
    body = [{"columnName": "a", "newColumnName": "a2"}, {"columnName": "b", "newColumnName": "b2"},
            {"COLUMNNAME": "c", "newcolumnname": "c2"}]
    boom(standin, r"RENAME COLUMN b TO", "no column b")
    answer = call(server, "PATCH", "/tables/connected/t/rename-columns", body, cookie)
    statements = [f"ALTER FOREIGN TABLE t RENAME COLUMN {c} TO {c}2" for c in "abc"]
    assert standin.queries() == statements
    text = f"[{{{exception('no column b')} {statements[1]}}}]"
    assert (answer.status, answer.text) == (400, "Could not rename foreign table column(s):  " + text)
    assert messages(server)[-1] == "Could not rename foreign table column(s): " + text

    boom(standin, r"RENAME COLUMN [ac] TO", "gone", times=2)
    answer = call(server, "PATCH", "/tables/connected/t/rename-columns", body, cookie)
    assert answer.text == ("Could not rename foreign table column(s):  "
                           f"[{{{exception('gone')} {statements[0]}}} {{{exception('gone')} {statements[2]}}}]")

    # The first JSON value of the body, whatever its content type; null and [] send nothing.
    standin.clear_calls()
    for raw, content_type in [("null", None), ("[]", "text/plain"), ("  [] trailing", None), ("null\n", None)]:
        answer = call(server, "PATCH", "/tables/connected/t/rename-columns", raw, cookie, content_type=content_type)
        assert (answer.status, answer.body) == (202, b""), raw
    answer = call(server, "PATCH", "/tables/connected/t/rename-columns", '[{"columnName":"a","newColumnName":"z"}]',
                  cookie, content_type="text/plain")
    assert answer.status == 202
    assert standin.queries() == ["ALTER FOREIGN TABLE t RENAME COLUMN a TO z"]
    for raw in ["", "{}", "[1]", "nullx", '[{"columnName": 1}]', "[{"]:
        answer = call(server, "PATCH", "/tables/connected/t/rename-columns", raw, cookie)
        assert (answer.status, answer.body) == (400, b""), raw
        assert messages(server)[-1].startswith("Bad request body"), raw
    assert len(standin.queries()) == 1


def test_refresh_schedule(server, standin):
    cookie = login(server).cookie
    standin.clear_calls()
    body = {"update_type": "APPEND", "timing_type": "SCHEDULED", "start_date_time": "2025-06-01 08:00:00",
            "interval_type": "HOUR", "interval_count": 12, "last_refresh_time": "ignored", "next_refresh_time": "x"}
    answer = call(server, "PATCH", "/tables/connected/t/refresh-schedule", body, cookie)
    assert (answer.status, answer.body) == (202, b"")
    answer = call(server, "PATCH", "/tables/connected/t/refresh-schedule", {"TIMING_TYPE": "SCHEDULED",
                                                                            "interval_type": "NONE",
                                                                            "interval_count": 3}, cookie)
    assert answer.status == 202
    assert standin.queries() == [
        "ALTER FOREIGN TABLE t SET(REFRESH_TIMING_TYPE='SCHEDULED',REFRESH_UPDATE_TYPE='APPEND',"
        "REFRESH_START_DATE_TIME='2025-06-01 08:00:00',REFRESH_INTERVAL='12H')",
        "ALTER FOREIGN TABLE t SET(REFRESH_TIMING_TYPE='SCHEDULED',REFRESH_UPDATE_TYPE='ALL')"]

    for raw, error in [('{"update_type": "SOMETIMES"}', "not a valid TTableRefreshUpdateType string"),
                       ('{"interval_count": 1.5}', "cannot read interval_count of velmar.TTableRefreshInfo: "
                                                   "expected an integer"),
                       ('{"interval_type": 1}', "not a valid TTableRefreshIntervalType string")]:
        answer = call(server, "PATCH", "/tables/connected/t/refresh-schedule", raw, cookie,
                      content_type="application/json")
        assert (answer.status, answer.body) == (400, b""), raw
        assert messages(server)[-1] == "Bad request body: " + error
    assert len(standin.queries()) == 2

    boom(standin, r"^ALTER FOREIGN TABLE", "not a foreign table")
    answer = call(server, "PATCH", "/tables/connected/t/refresh-schedule", {}, cookie)
    assert (answer.status, answer.text) == (
        400, "Could not update foreign table refresh schedule: " + exception("not a foreign table"))
    assert standin.queries()[-1] == f"ALTER FOREIGN TABLE t SET({MANUAL})"


TABLE_DETAILS = {
    "row_desc": [{"col_name": "a", "col_type": {"type": 6, "nullable": True, "is_array": False, "encoding": 4,
                                                 "precision": 0, "scale": 0, "comp_param": 32, "size": -1},
                  "is_reserved_keyword": False, "src_name": "a", "is_system": False, "is_physical": True,
                  "col_id": 1}],
    "fragment_size": 32000000, "page_size": 2097152, "max_rows": 4611686018427387904, "view_sql": "<a> & b",
    "shard_count": 0, "key_metainfo": "[]", "is_temporary": False, "partition_detail": 1, "table_type": 2,
    "refresh_info": {"update_type": 1, "timing_type": 1, "start_date_time": "2025-01-01", "interval_type": 2,
                     "interval_count": 1, "last_refresh_time": "", "next_refresh_time": ""},
}


def test_refresh_answers_the_table_details(server, standin):
    standin.add_table("t", TABLE_DETAILS)
    cookie = login(server).cookie
    standin.clear_calls()
    answer = call(server, "GET", "/tables/connected/t/refresh", cookie=cookie)
    assert (answer.status, answer.headers["Content-Type"]) == (202, JSON_TYPE)
    assert standin.queries() == ["REFRESH FOREIGN TABLES t"]
    assert [c["method"] for c in standin.calls()] == ["sql_execute", "get_table_details"]
    assert standin.calls("get_table_details")[0]["args"]["table_name"] == "t"
    details = answer.json()
    assert list(details) == ["row_desc", "fragment_size", "page_size", "max_rows", "view_sql", "shard_count",
                             "key_metainfo", "is_temporary", "partition_detail", "table_type", "refresh_info"]
    assert details["row_desc"][0]["col_type"] == {"type": "STR", "nullable": True, "is_array": False,
                                                  "encoding": "DICT", "precision": 0, "scale": 0, "comp_param": 32,
                                                  "size": -1}
    assert (details["partition_detail"], details["table_type"]) == ("REPLICATED", "FOREIGN")
    assert details["refresh_info"] == {"update_type": "APPEND", "timing_type": "SCHEDULED",
                                       "start_date_time": "2025-01-01", "interval_type": "DAY", "interval_count": 1,
                                       "last_refresh_time": "", "next_refresh_time": ""}
    assert b'"view_sql":"\\u003ca\\u003e \\u0026 b"' in answer.body and answer.body.endswith(b"}\n")
    pretty = call(server, "GET", "/tables/connected/t/refresh?pretty", cookie=cookie)
    assert pretty.body.startswith(b'{\n  "row_desc": [\n    {\n') and pretty.json() == details

    standin.add_table("plain", {**TABLE_DETAILS, "refresh_info": None})
    assert call(server, "GET", "/tables/connected/plain/refresh", cookie=cookie).json()["refresh_info"] is None

    standin.clear_calls()
    answer = call(server, "GET", "/tables/connected/missing/refresh", cookie=cookie)
    assert (answer.status, answer.text) == (
        400, "Could not refresh foreign table: " + exception("Table/View missing for catalog velmar does not exist."))
    assert standin.queries() == ["REFRESH FOREIGN TABLES missing"]  # refreshed all the same

    boom(standin, r"^REFRESH", "refresh failed")
    standin.clear_calls()
    answer = call(server, "GET", "/tables/connected/t/refresh", cookie=cookie)
    assert (answer.status, answer.text) == (400, "Could not refresh foreign table: " + exception("refresh failed"))
    assert standin.calls("get_table_details") == []


def test_drop_drops_table_then_server(server, standin):
    cookie = login(server).cookie
    standin.clear_calls()
    answer = call(server, "DELETE", "/tables/connected/t", cookie=cookie)
    assert (answer.status, answer.body) == (200, b"")
    assert standin.queries() == ["DROP FOREIGN TABLE IF EXISTS t", "DROP SERVER IF EXISTS t_server"]

    boom(standin, r"^DROP FOREIGN TABLE", "in use")
    standin.clear_calls()
    answer = call(server, "DELETE", "/tables/connected/t", cookie=cookie)
    assert (answer.status, answer.text) == (400, "Could not drop foreign table: " + exception("in use"))
    assert standin.queries() == ["DROP FOREIGN TABLE IF EXISTS t"]

    boom(standin, r"^DROP SERVER", "server in use")
    standin.clear_calls()
    answer = call(server, "DELETE", "/tables/connected/t", cookie=cookie)
    assert (answer.status, answer.text) == (400, "Could not drop FSI server: " + exception("server in use"))
    assert len(standin.queries()) == 2


def test_routes_need_the_auth_cookie(server, standin):
    for method, path in [("POST", "/tables/detect-column-types"), ("POST", ODBC), ("DELETE", "/tables/connected/t"),
                         ("GET", "/tables/connected/t/refresh"), ("GET", "/configuration/supported-data-sources")]:
        assert call(server, method, path, {}).status == 401, path
    assert standin.calls("sql_execute") == []


# ---- column-type detection ---------------------------------------------------------------------------------------

def test_detection_of_a_file_sends_zero_copy_parameters(server, standin):
    cookie = login(server).cookie
    body = {"fileName": "/data/<a&b>.csv", "sourceType": "odbc", "dbUserName": "u", "dbPassword": "pw",
            "driver": "D", "dbPort": 5}
    answer = call(server, "POST", "/tables/detect-column-types", body, cookie)
    assert (answer.status, answer.headers["Content-Type"]) == (200, JSON_TYPE)
    [seen] = standin.calls("detect_column_types")
    assert seen["args"]["file_name"] == "/data/<a&b>.csv"
    sent = seen["args"]["copy_params"]
    zero = {k: v for k, v in sent.items() if k not in ("geo_coords_type", "geo_coords_srid")}
    assert all(v in ("", 0, False) for v in zero.values()), sent
    assert (sent["geo_coords_type"], sent["geo_coords_srid"], sent["source_type"]) == (18, 4326, 0)
    assert len(sent) == 41

    result = answer.json()
    assert list(result) == ["row_set", "copy_params"]
    column = result["row_set"]["row_desc"][0]
    assert column["col_type"]["type"] == 6 and column["col_type"]["encoding"] == 4
    assert "default_value" not in column
    assert list(result["row_set"]) == ["row_desc", "rows", "columns", "is_columnar"]
    assert result["row_set"]["rows"][0]["cols"][0]["val"]["str_val"] == "/data/<a&b>.csv"
    assert b"\\u003ca\\u0026b\\u003e.csv" in answer.body and answer.body.endswith(b"\n")
    params = result["copy_params"]
    assert len(params) == 40 and "trim_spaces" not in params and list(params)[0] == "delimiter"
    assert params["geo_coords_type"] == 18 and params["has_header"] == 0

    pretty = call(server, "POST", "/tables/detect-column-types?pretty", body, cookie)
    assert pretty.body.startswith(b'{\n  "row_set": {\n    "row_desc": [\n')


def test_detection_of_an_odbc_source(server, standin):
    cookie = login(server).cookie
    body = {"fileName": "", "sourceType": "ODBC", "dbUserName": "reader", "dbPassword": "p;w}d", "driver": "PostgreSQL",
            "dbName": "shop", "dbHost": "h", "dbPort": 0, "sqlSelect": "SELECT * FROM o", "sqlOrderBy": "id",
            "dataWarehouse": "wh", "role": "r"}
    answer = call(server, "POST", "/tables/detect-column-types", body, cookie)
    assert answer.status == 200
    sent = standin.calls("detect_column_types")[0]["args"]["copy_params"]
    assert sent["source_type"] == 4
    assert sent["odbc_credential_string"] == "UID=reader;PWD={p;w}}d}"
    assert sent["odbc_connection_string"] == "Driver=PostgreSQL;Database=shop;Server=h;Warehouse=wh;Role=r"
    assert (sent["odbc_sql_select"], sent["odbc_sql_order_by"]) == ("SELECT * FROM o", "id")
    assert (sent["odbc_username"], sent["odbc_password"], sent["odbc_dsn"]) == ("", "", "")
    # The stand-in answers the parameters as sent: the credentials come back blank.
    params = answer.json()["copy_params"]
    assert params["source_type"] == 4 and params["odbc_connection_string"] == sent["odbc_connection_string"]
    assert params["odbc_credential_string"] == "" and params["odbc_password"] == ""


def detect_reply(**copy_params):
    column = {"col_name": "n", "col_type": {"type": 2, "nullable": False, "is_array": True, "encoding": 1,
                                             "precision": 3, "scale": 1, "comp_param": 16, "size": 8},
              "is_reserved_keyword": True, "src_name": "N", "is_system": False, "is_physical": True, "col_id": 9,
              "default_value": "<0>"}
    return {"row_set": {"row_desc": [column], "rows": [], "columns": [], "is_columnar": True},
            "copy_params": {"delimiter": ",", "has_header": 2, "raster_point_type": 1, "trim_spaces": True,
                            **copy_params}}


def test_detection_answer_numbers_and_blank_credentials(server, standin):
    cookie = login(server).cookie
    standin.script("detect_column_types", times=1, reply=detect_reply(
        s3_secret_key="sk", s3_session_token="tok", odbc_password="pw", odbc_credential_string="UID=a;PWD=pw",
        s3_access_key="ak", odbc_username="user"))
    result = call(server, "POST", "/tables/detect-column-types", {"fileName": "x"}, cookie).json()
    assert result["row_set"] == {"row_desc": [{
        "col_name": "n", "col_type": {"type": 2, "nullable": False, "is_array": True, "encoding": 1, "precision": 3,
                                      "scale": 1, "comp_param": 16, "size": 8},
        "is_reserved_keyword": True, "src_name": "N", "is_system": False, "is_physical": True, "col_id": 9,
        "default_value": "<0>"}], "rows": [], "columns": [], "is_columnar": True}
    params = result["copy_params"]
    assert (params["delimiter"], params["has_header"], params["raster_point_type"]) == (",", 2, 1)
    assert (params["s3_access_key"], params["odbc_username"]) == ("ak", "user")
    assert [params[k] for k in ("s3_secret_key", "s3_session_token", "odbc_password", "odbc_credential_string")] == [
        "", "", "", ""]


@pytest.mark.parametrize("script, logged", [
    (dict(error="no such file"), exception("no such file")),
    (dict(empty=True), "the reply carries no detection result"),
    (dict(reply={"copy_params": {}}), "the detection result has no row set"),
    (dict(reply={"row_set": {"row_desc": [], "is_columnar": False}}), "the detection result has no copy parameters"),
    (dict(reply={"row_set": {"row_desc": [{"col_name": "c"}]}, "copy_params": {}}),
     "detected column c has no type description"),
    (dict(http_status=503), None),
], ids=["database error", "no result", "no row set", "no copy parameters", "column without type", "transport"])
def test_detection_failures_answer_502(server, standin, script, logged):
    cookie = login(server).cookie
    standin.script("detect_column_types", times=1, **script)
    answer = call(server, "POST", "/tables/detect-column-types", {"fileName": "x"}, cookie)
    assert (answer.status, answer.body) == (502, b"")
    last = messages(server)[-1]
    assert last.startswith("could not detect column types => ")
    if logged:
        assert last == "could not detect column types => " + logged


def test_detection_body_errors(server, standin):
    cookie = login(server).cookie
    for raw in ['{"dbPort": 1.5}', '{"fileName": 3}', "", "nope"]:
        answer = call(server, "POST", "/tables/detect-column-types", raw, cookie, content_type="application/json")
        assert (answer.status, answer.body) == (400, b""), raw
        assert messages(server)[-1].startswith("Bad request body"), raw
    assert standin.calls("detect_column_types") == []


# ---- supported data sources -----------------------------------------------------------------------------------

def text_columns(*columns):
    return {"row_set": {"row_desc": [], "rows": [], "is_columnar": True,
                        "columns": [{"data": {"str_col": list(c)}, "nulls": [False] * len(c)} for c in columns]},
            "execution_time_ms": 1, "total_time_ms": 1, "nonce": "", "debug": "", "success": True, "query_type": 0}


def sources_reply(standin, reply=None, **action):
    standin.script("sql_execute", times=1, match={"query": "^SHOW SUPPORTED DATA SOURCES$"},
                   **({"reply": reply} if reply is not None else action))


def test_supported_data_sources(server, standin):
    cookie = login(server).cookie
    standin.clear_calls()
    sources_reply(standin, text_columns(["file", "odbc"], ["CSV", "PostgreSQL"], ["local", ""], ["x", "y"]))
    answer = call(server, "GET", "/configuration/supported-data-sources", cookie=cookie)
    assert (answer.status, answer.headers["Content-Type"]) == (200, JSON_TYPE)
    assert answer.body == (b'[{"sourceCategory":"file","sourceType":"CSV","sourceSubType":"local"},'
                           b'{"sourceCategory":"odbc","sourceType":"PostgreSQL"}]\n')
    assert standin.queries() == ["SHOW SUPPORTED DATA SOURCES"]
    assert standin.calls("sql_execute")[0]["args"]["column_format"] is True

    sources_reply(standin, text_columns(["<f>"], [""], ["&"]))
    pretty = call(server, "GET", "/configuration/supported-data-sources?pretty", cookie=cookie)
    assert pretty.body == b'[\n  {\n    "sourceCategory": "\\u003cf\\u003e",\n    "sourceSubType": "\\u0026"\n  }\n]\n'

    for reply in [text_columns([], [], []), text_columns(), {**text_columns(), "row_set": {"is_columnar": True}}]:
        sources_reply(standin, reply)
        answer = call(server, "GET", "/configuration/supported-data-sources", cookie=cookie)
        assert (answer.status, answer.body) == (200, b"null\n"), reply


@pytest.mark.parametrize("reply", [
    text_columns(["a", "b"], ["x"], ["y", "z"]),
    text_columns(["a"], ["x"]),
    {**text_columns(), "row_set": None},
    None,
], ids=["short second column", "two columns", "no row set", "no result"])
def test_supported_data_sources_without_what_the_answer_needs(server, standin, reply):
    cookie = login(server).cookie
    if reply is None:
        sources_reply(standin, empty=True)
    else:
        sources_reply(standin, reply)
    answer = call(server, "GET", "/configuration/supported-data-sources", cookie=cookie)
    assert (answer.status, answer.json()) == (500, {"message": "Internal Server Error"})
    assert server.proc.poll() is None


def test_supported_data_sources_failure_is_502(server, standin):
    cookie = login(server).cookie
    sources_reply(standin, error="not supported")
    answer = call(server, "GET", "/configuration/supported-data-sources", cookie=cookie)
    assert (answer.status, answer.body) == (502, b"")
    assert messages(server)[-1] == "failed to retrieve supported data sources" + exception("not supported")
    sources_reply(standin, http_status=503)
    assert call(server, "GET", "/configuration/supported-data-sources", cookie=cookie).status == 502


# ---- logs: statements under --verbose, secrets never --------------------------------------------------------------

SECRETS = ["S3-ACCESS-7f3a", "S3-SECRET-9c2e", "ODBC-PASS-41d0", "DETECT-PASS-5e6b"]


def test_verbose_logs_every_statement_and_no_secret(verbose_server, standin):
    server = verbose_server
    cookie = login(server).cookie
    access, secret, odbc_password, detect_password = SECRETS
    assert call(server, "POST", S3, {"tableName": "s", "accessId": access, "secretKey": secret}, cookie).status == 201
    assert call(server, "POST", ODBC, {"tableName": "o", "driver": "D", "username": "u", "password": odbc_password},
                cookie).status == 201
    # The database echoes the statement in its refusal: the logged text masks the secret, the answer keeps it.
    standin.script("sql_execute", times=1, match={"query": "^CREATE USER MAPPING"},
                   error=f"bad option in 'UID=u;PWD={odbc_password}'")
    failed = call(server, "POST", ODBC, {"tableName": "o", "driver": "D", "username": "u", "password": odbc_password},
                  cookie)
    assert failed.status == 400 and odbc_password in failed.text
    standin.script("detect_column_types", times=1, error=f"cannot log in with PWD={detect_password}")
    assert call(server, "POST", "/tables/detect-column-types",
                {"sourceType": "ODBC", "dbUserName": "u", "dbPassword": detect_password}, cookie).status == 502
    # A body that does not parse is logged without the excerpt that the parser quotes.
    assert call(server, "POST", ODBC, '{"password": "' + odbc_password + '" oops}', cookie,
                content_type="application/json").status == 400
    assert call(server, "POST", ODBC, '{"password": ' + odbc_password + '}', cookie,
                content_type="application/json").status == 400
    assert call(server, "PATCH", "/tables/connected/s/rename/s2", cookie=cookie).status == 202
    assert call(server, "PATCH", "/tables/connected/s2/rename-columns", [{"columnName": "a", "newColumnName": "b"}],
                cookie).status == 202
    assert call(server, "PATCH", "/tables/connected/s2/refresh-schedule", {}, cookie).status == 202
    call(server, "GET", "/tables/connected/s2/refresh", cookie=cookie)
    assert call(server, "DELETE", "/tables/connected/s2", cookie=cookie).status == 200

    logged = messages(server)
    mask = "********"
    for line in [
        "CREATE SERVER query: CREATE SERVER s_server FOREIGN DATA WRAPPER DELIMITED_FILE WITH ("
        "storage_type='LOCAL_FILE')",
        f"CREATE USER MAPPING query: CREATE USER MAPPING FOR PUBLIC SERVER s_server WITH (s3_access_key = '{mask}', "
        f"s3_secret_key = '{mask}')",
        "CREATE FOREIGN TABLE query: CREATE FOREIGN TABLE s () SERVER s_server WITH(file_path='',delimiter='',"
        f"{MANUAL})",
        "CREATE SERVER query: CREATE SERVER o_server FOREIGN DATA WRAPPER ODBC WITH(connection_string = 'Driver=D')",
        "CREATE USER MAPPING query: CREATE USER MAPPING FOR PUBLIC SERVER o_server WITH ("
        f"credential_string = '{mask}')",
        f"Could not create FSI user mapping: TDBException({{ErrorMsg:bad option in 'UID=u;PWD={mask}'}})",
        f"could not detect column types => TDBException({{ErrorMsg:cannot log in with PWD={mask}}})",
        "Rename SERVER rename query: ALTER SERVER s_server RENAME TO s2_server",
        "Rename FOREIGN TABLE rename query: ALTER FOREIGN TABLE s RENAME TO s2",
        "Rename FOREIGN TABLE query: ALTER FOREIGN TABLE s2 RENAME COLUMN a TO b",
        f"Update refresh schedule query: ALTER FOREIGN TABLE s2 SET({MANUAL})",
        "Refresh table query: REFRESH FOREIGN TABLES s2",
        "DROP FOREIGN TABLE query: DROP FOREIGN TABLE IF EXISTS s2",
        "DROP SERVER query: DROP SERVER IF EXISTS s2_server",
    ]:
        assert line in logged, line
    assert sum(m.startswith("Bad request body") for m in logged) == 2
    # The statements reached the database with their real values.
    assert f"CREATE USER MAPPING FOR PUBLIC SERVER s_server WITH (s3_access_key = '{access}', s3_secret_key = " \
           f"'{secret}')" in standin.queries()

    _, out, err = server.stop()
    folder = os.path.join(server.workdir, "data", "log")
    texts = {name: open(os.path.join(folder, name), encoding="utf-8", errors="replace").read()
             for name in os.listdir(folder)}
    texts.update(stdout=out, stderr=err)
    assert "CREATE USER MAPPING query:" in out  # --verbose copies the lines to standard output
    for name, text in texts.items():
        for value in SECRETS:
            assert value not in text, (name, value)


def test_quiet_server_logs_no_statements(server, standin):
    cookie = login(server).cookie
    assert call(server, "POST", SERVER_FILE, {"tableName": "q", "path": "/q"}, cookie).status == 201
    assert not any("query: " in m for m in messages(server))
