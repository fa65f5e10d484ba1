"""Any operation of the database service through the server's own client (velmar_call_tool's `call` command)
against the stand-in service: what goes over the wire, and what the callers get back for each shape of reply."""
import base64
import json

import pytest
from thrift.Thrift import TMessageType, TType
from thrift.protocol import TBinaryProtocol, TJSONProtocol
from thrift.transport import TTransport

from standin import from_json
from test_velmar_client import call

PROTOCOLS = {"binary": TBinaryProtocol.TBinaryProtocolFactory(), "json": TJSONProtocol.TJSONProtocolFactory()}


def run(service, *calls, protocol="binary"):
    """Runs (operation, arguments) pairs on one client; gives one {"value"} or {"error", "text"} per call."""
    command = ["call"]
    for operation, arguments in calls:
        command += [operation, json.dumps(arguments)]
    return call(service, *command, json_protocol=protocol == "json")


def encode(message_type, name, seqid, write_body, protocol="binary"):
    """A whole message as the given protocol of Apache Thrift's Python library writes it."""
    buffer = TTransport.TMemoryBuffer()
    out = PROTOCOLS[protocol].getProtocol(buffer)
    out.writeMessageBegin(name, message_type, seqid)
    write_body(out)
    out.writeMessageEnd()
    return buffer.getvalue()


def encoded_call(service, operation, seqid, protocol="binary", **arguments):
    args = getattr(service.service_module, f"{operation}_args")(**arguments)
    return encode(TMessageType.CALL, operation, seqid, args.write, protocol)


class Record:
    """A record of any fields, whatever a declared type says: each (id, wire type, value, type arguments as in
    the generated thrift_spec), written in this order."""

    def __init__(self, *fields):
        self.fields = fields

    def write(self, out):
        out.writeStructBegin("Record")
        for field_id, ttype, value, spec in self.fields:
            out.writeFieldBegin("f", ttype, field_id)
            out.writeFieldByTType(ttype, value, spec)
            out.writeFieldEnd()
        out.writeFieldStop()
        out.writeStructEnd()


def reply_with_fields(operation, *fields, protocol="binary"):
    """A REPLY message (sequence id 1) whose result record carries exactly `fields` (as for Record)."""
    return encode(TMessageType.REPLY, operation, 1, Record(*fields).write, protocol)


def success_field(service, operation, value):
    """Field 0 of the operation's result record with its declared wire type, holding `value` (JSON form with
    enumerations as numbers, as the stand-in takes replies)."""
    _, ttype, _, spec, _ = getattr(service.service_module, f"{operation}_result").thrift_spec[0]
    return (0, ttype, from_json(value, ttype, spec), spec)


def database_permissions(**flags):
    return {"database_permissions_": {"create_": False, "delete_": False, "view_sql_editor_": False, "access_": False,
                                      **flags}}


# ---- the session privilege query: three calls on one client ------------------------------------------------

DASHBOARD, TABLE, DATABASE, VIEW = 3, 2, 1, 4
KIND_NAMES = {1: "DatabaseDBObjectType", 2: "TableDBObjectType", 3: "DashboardDBObjectType",
              4: "ViewDBObjectType"}
DASHBOARD_PRIVILEGES = [
    {"objectName": "sales", "objectType": DASHBOARD, "privs": [True, False, True, False], "grantee": "alice",
     "privilegeObjectType": DASHBOARD, "objectId": 7},
    {"objectName": "empty", "objectType": DASHBOARD, "privs": [], "grantee": "alice",
     "privilegeObjectType": DASHBOARD, "objectId": 0},
    {"objectName": "sales", "objectType": DASHBOARD, "privs": [True, False, True, False], "grantee": "alice",
     "privilegeObjectType": DASHBOARD, "objectId": 7},
    {"objectName": "", "objectType": 9, "privs": None, "grantee": "", "privilegeObjectType": DASHBOARD,
     "objectId": -1},
]
TABLE_PRIVILEGES = [
    {"objectName": "trips", "objectType": TABLE, "privs": [False] * 7 + [True], "grantee": "analysts",
     "privilegeObjectType": TABLE, "objectId": 12},
]


def as_answered(record):
    """A TDBObject as the client's JSON form shows it: kinds by name, "<UNSET>" for a number without one."""
    return {**record, "objectType": KIND_NAMES.get(record["objectType"], "<UNSET>"),
            "privilegeObjectType": KIND_NAMES[record["privilegeObjectType"]]}


@pytest.mark.parametrize("protocol", ["binary", "json"])
def test_session_privilege_query_sends_three_exact_calls_on_one_client(standin, protocol):
    standin.add_user("alice", "secret")
    session = standin.new_session("alice")
    for record in DASHBOARD_PRIVILEGES + TABLE_PRIVILEGES:
        standin.add_privilege(record)
    standin.add_privilege({"objectName": "velmar", "objectType": DATABASE, "privs": [False, False, True, False],
                           "grantee": "alice", "privilegeObjectType": DATABASE, "objectId": 1})
    standin.add_privilege({"objectName": "v", "objectType": VIEW, "privs": [True], "grantee": "alice",
                           "privilegeObjectType": VIEW, "objectId": 3})
    permissions = database_permissions(view_sql_editor_=True)

    results = run(standin,
                  ("get_db_object_privs", {"session": session, "objectName": "", "type": "DashboardDBObjectType"}),
                  ("has_object_privilege", {"session": session, "granteeName": "alice", "ObjectName": "velmar",
                                            "objectType": "DatabaseDBObjectType", "permissions": permissions}),
                  ("get_db_object_privs", {"session": session, "objectName": "", "type": "TableDBObjectType"}),
                  protocol=protocol)

    assert results == [{"value": [as_answered(r) for r in DASHBOARD_PRIVILEGES]}, {"value": True},
                       {"value": [as_answered(r) for r in TABLE_PRIVILEGES]}]
    assert list(results[0]["value"][0]) == ["objectName", "objectType", "privs", "grantee", "privilegeObjectType",
                                            "objectId"]
    t = standin.ttypes
    expected = [
        encoded_call(standin, "get_db_object_privs", 1, protocol, session=session, objectName="", type=DASHBOARD),
        encoded_call(standin, "has_object_privilege", 2, protocol, session=session, granteeName="alice",
                     ObjectName="velmar", objectType=DATABASE,
                     permissions=t.TDBObjectPermissions(database_permissions_=t.TDatabasePermissions(
                         create_=False, delete_=False, view_sql_editor_=True, access_=False))),
        encoded_call(standin, "get_db_object_privs", 3, protocol, session=session, objectName="", type=TABLE),
    ]
    received = standin.calls()
    assert [(c["method"], c["seqid"], c["protocol"]) for c in received] == [
        ("get_db_object_privs", 1, protocol), ("has_object_privilege", 2, protocol),
        ("get_db_object_privs", 3, protocol)]
    assert [base64.b64decode(c["body"]) for c in received] == expected


@pytest.mark.parametrize("permissions, count", [
    (None, 0),
    ({}, 0),
    ({**database_permissions(view_sql_editor_=True), "table_permissions_": {}}, 2),
    ({"database_permissions_": {}, "table_permissions_": {}, "dashboard_permissions_": {}, "view_permissions_": {},
      "server_permissions_": {}}, 5),
], ids=["absent", "no-member", "two-members", "five-members"])
def test_union_without_exactly_one_member_is_refused_before_anything_is_sent(standin, permissions, count):
    arguments = {"session": "s", "granteeName": "alice", "ObjectName": "velmar", "objectType": "DatabaseDBObjectType"}
    if permissions is not None:
        arguments["permissions"] = permissions
    # The refused call still takes sequence id 1, and leaves nothing behind for the next call on the client.
    results = run(standin, ("has_object_privilege", arguments), ("get_version", {}))
    assert results == [
        {"error": "protocol",
         "text": "*velmar.TDBObjectPermissions error writing struct: *velmar.TDBObjectPermissions write union: "
                 f"exactly one field must be set ({count} set)."},
        {"value": "7.2.1-standin"}]
    [version] = standin.calls()
    assert version["method"] == "get_version" and version["seqid"] == 2
    assert base64.b64decode(version["body"]) == encoded_call(standin, "get_version", 2)


# ---- replies of each result shape ----------------------------------------------------------------------------

class Shape:
    def __init__(self, operation, arguments, empty, reply=None, value=None, wrong=None, declares_error=True):
        self.operation, self.arguments, self.empty = operation, arguments, empty
        self.reply, self.value = reply, value  # a scripted success (stand-in JSON form) and what the caller gets
        self.wrong = wrong  # field 0 with a wire type other than the declared one: (wire type, value, type args)
        self.declares_error = declares_error

    def __repr__(self):
        return self.operation


STRINGS = (TType.STRING, None, False)
TYPE_INFO = {"type": 6, "nullable": True, "is_array": False, "encoding": 4, "precision": 0, "scale": 0,
             "comp_param": 32, "size": -1}
TYPE_INFO_ANSWERED = {**TYPE_INFO, "type": "STR", "encoding": "DICT"}
TABLE_META = {"table_name": "trips", "num_cols": 2, "is_view": False, "is_replicated": True, "shard_count": 0,
              "max_rows": 100, "table_id": 5, "max_table_id": 9, "col_types": [TYPE_INFO, TYPE_INFO],
              "col_names": ["a", "a"]}
TABLE_DETAILS = {"row_desc": [{"col_name": "a", "col_type": TYPE_INFO, "is_reserved_keyword": False,
                               "src_name": "a", "is_system": False, "is_physical": True, "col_id": 1}],
                 "fragment_size": 32000000, "page_size": 2097152, "max_rows": 4611686018427387904, "view_sql": "",
                 "shard_count": 0, "key_metainfo": "[]", "is_temporary": False, "partition_detail": 1,
                 "table_type": 2, "refresh_info": {"update_type": 1, "timing_type": 1, "start_date_time": "2024-01-01",
                                                   "interval_type": 2, "interval_count": 3, "last_refresh_time": "",
                                                   "next_refresh_time": "2024-01-02"}}
TABLE_DETAILS_ANSWERED = {
    **TABLE_DETAILS, "row_desc": [{**TABLE_DETAILS["row_desc"][0], "col_type": TYPE_INFO_ANSWERED}],
    "partition_detail": "REPLICATED", "table_type": "FOREIGN",
    "refresh_info": {**TABLE_DETAILS["refresh_info"], "update_type": "APPEND", "timing_type": "SCHEDULED",
                     "interval_type": "DAY"}}
PRIVILEGE = DASHBOARD_PRIVILEGES[0]
DETECTED = {"row_set": {"row_desc": [], "rows": [], "columns": [], "is_columnar": True}}
IMPORT_STATUS = {"elapsed": 5, "rows_completed": 3, "rows_estimated": 10, "rows_rejected": -1}
PENDING_QUERY = {"id": 42, "column_ranges": [{"type": 1, "col_id": 2, "table_id": 5, "has_nulls": True,
                                             "int_min": -3, "int_max": 9, "bucket": 0, "fp_min": 0.5,
                                             "fp_max": 2.5}],
                 "dictionary_generations": [{"dict_id": 3, "entry_count": 120}],
                 "table_generations": [{"table_id": 5, "tuple_count": 10, "start_rowid": 0}], "parent_session_id": "p"}
PENDING_QUERY_ANSWERED = {**PENDING_QUERY, "column_ranges": [{**PENDING_QUERY["column_ranges"][0], "type": "INTEGER"}]}
DESCRIPTOR = {"layout": 2, "keyless": False, "entry_count": 2, "idx_target_as_key": -1, "min_val": 0, "max_val": 9,
              "bucket": 0, "group_col_widths": [8], "key_bytewidth": 8,
              "col_slot_context": {"slot_sizes": [{"padded": 8, "logical": 4}], "col_to_slot_map": [[], [4, 5, 6]]},
              "target_groupby_indices": [-1],
              "count_distinct_descriptors": [{"impl_type": 1, "min_val": 0, "bitmap_sz_bits": 64, "approximate": False,
                                              "device_type": 1, "sub_bitmap_count": 1}],
              "force_4byte_float": True}
TARGET = {"is_agg": True, "kind": 5, "type": TYPE_INFO, "arg_type": TYPE_INFO, "skip_nulls": False,
          "is_distinct": True}
SERIALIZED_ROWS = {"buffers": ["AP+A"], "buffer_lengths": [3], "buffers_total_size": 3, "total_compression_time_ms": 0,
                   "descriptor": DESCRIPTOR, "targets": [TARGET], "target_init_vals": [0], "varlen_buffer": [""],
                   "count_distinct_sets": [{"type": 2, "storage": {"sparse_set": [7]}, "remote_ptr": -1}],
                   "explanation": "\u00fc"}
STEP_RESULT = {"serialized_rows": SERIALIZED_ROWS, "execution_finished": True, "merge_type": 1, "sharded": False,
               "row_desc": TABLE_DETAILS["row_desc"], "node_id": 3}
STEP_RESULT_ANSWERED = {
    **STEP_RESULT, "merge_type": "REDUCE", "row_desc": TABLE_DETAILS_ANSWERED["row_desc"],
    "serialized_rows": {
        **SERIALIZED_ROWS,
        "descriptor": {**DESCRIPTOR, "layout": "Projection", "count_distinct_descriptors": [
            {**DESCRIPTOR["count_distinct_descriptors"][0], "impl_type": "Bitmap", "device_type": "GPU"}]},
        "targets": [{**TARGET, "kind": "APPROX_COUNT_DISTINCT", "type": TYPE_INFO_ANSWERED,
                     "arg_type": TYPE_INFO_ANSWERED}],
        "count_distinct_sets": [{"type": "UnorderedSet", "storage": {"sparse_set": [7]}, "remote_ptr": -1}]}}
TABLE_FUNCTION = {"name": "tf", "sizerType": 2, "sizerArgPos": 1, "inputArgTypes": [27, 35], "outputArgTypes": [32],
                  "sqlArgTypes": [24, 2], "annotations": [{"input_id": "args<0>", "": ""}, {}]}
TABLE_FUNCTION_ANSWERED = {**TABLE_FUNCTION, "sizerType": "kUserSpecifiedRowMultiplier",
                           "inputArgTypes": ["ColumnInt8", "TextEncodingDict"], "outputArgTypes": ["ColumnDouble"],
                           "sqlArgTypes": ["Cursor", "Int32"]}

PERMISSIONS = {"create_": False, "delete_": True, "view_": True, "edit_": False}
DATA_FRAME = {"sm_handle": "AP8=", "sm_size": 2, "df_handle": "", "df_size": -1, "execution_time_ms": 3,
              "arrow_conversion_time_ms": 4, "df_buffer": "QUJD"}
HINTS = [{"type": 7, "hints": ["SELECT", "SELECT"], "replaced": "SEL"}, {"type": 9, "hints": [], "replaced": ""}]
HINTS_ANSWERED = [{**HINTS[0], "type": "KEYWORD"}, {**HINTS[1], "type": "<UNSET>"}]
SAVED_DASHBOARD = {"dashboard_name": "sales/2024", "dashboard_state": "e30=", "image_hash": "",
                   "update_time": "2024-01-01", "dashboard_metadata": "{}", "dashboard_id": 7,
                   "dashboard_owner": "alice", "is_dash_shared": True, "dashboard_permissions": PERMISSIONS}
UNSHARED = {**SAVED_DASHBOARD, "dashboard_id": -1, "is_dash_shared": False}
del UNSHARED["dashboard_permissions"]
GRANTEES = [{"name": "analysts", "is_user": False, "permissions": PERMISSIONS},
            {"name": "bob", "is_user": True}]
EXPRESSIONS = [{"id": 3, "name": "margin", "expression_json": '{"sql":"a-b"}', "data_source_type": 0,
                "data_source_id": 12, "is_deleted": False, "data_source_name": "trips"},
               {"id": 4, "name": "", "expression_json": "", "data_source_type": 5, "data_source_id": 0,
                "is_deleted": True, "data_source_name": ""}]
VIEW = {"view_name": "v", "view_state": "state", "image_hash": "h", "update_time": "t", "view_metadata": "m"}
RENDERED = {"image": "iVBORw0=", "nonce": "n", "execution_time_ms": 1, "render_time_ms": 2, "total_time_ms": 3,
            "vega_metadata": "{}"}
RENDER_PASS = {"num_pixel_channels": 4, "num_pixel_samples": 1, "pixels": "AP8=", "row_ids_A": "AQ==", "row_ids_B": "",
               "table_ids": "Ag==", "accum_data": "", "accum_depth": -2}
STEP = {"merge_data": {"a": {"b": {"c": {"d": [{"type": 1, "cnt": 2, "value": "Bw=="}], "e": []}}}, "f": {}},
        "raw_pixel_data": {"width": 2, "height": 1, "render_pass_map": {"3": RENDER_PASS, "-1": RENDER_PASS}},
        "execution_time_ms": 5, "render_time_ms": 6, "total_time_ms": 11}
STEP_ANSWERED = {**STEP, "merge_data": {"a": {"b": {"c": {"d": [{"type": "INT", "cnt": 2, "value": "Bw=="}], "e": []}}},
                                        "f": {}}}
MEMORY = [{"host_name": "leaf1", "page_size": 2097152, "max_num_pages": 100, "num_pages_allocated": 10,
           "is_allocation_capped": True, "node_memory_data": [
               {"slab": 0, "start_page": 3, "num_pages": 2 ** 40, "touch": -1, "chunk_key": [1, 2, 1],
                "buffer_epoch": 7, "is_free": False}]}]
QUERIES = [{"query_session_id": "s1", "query_public_session_id": "p1", "current_status": "RUNNING", "executor_id": 2,
            "submitted": "2024-01-01 00:00:00", "query_str": "SELECT 1", "login_name": "alice",
            "client_address": "10.0.0.1", "db_name": "velmar", "exec_device_type": "GPU"}]

SHAPES = [
    Shape("get_tables", {"session": "s"}, None, reply=["b", "", "b"], value=["b", "", "b"],
          wrong=(TType.SET, ["x"], STRINGS)),
    Shape("get_db_object_privs", {"session": "s", "objectName": "", "type": "TableDBObjectType"}, None,
          reply=[PRIVILEGE, PRIVILEGE], value=[as_answered(PRIVILEGE)] * 2,
          wrong=(TType.MAP, {"x": 1}, (TType.STRING, None, TType.I32, None, False))),
    Shape("get_tables_meta", {"session": "s"}, None, reply=[TABLE_META],
          value=[{**TABLE_META, "col_types": [TYPE_INFO_ANSWERED] * 2}],
          wrong=(TType.STRUCT, Record((1, TType.STRING, "not a list", None)), None)),
    Shape("get_table_details", {"session": "s", "table_name": "trips"}, None, reply=TABLE_DETAILS,
          value=TABLE_DETAILS_ANSWERED, wrong=(TType.LIST, ["x"], STRINGS)),
    # The stub does not look into the detection result: a result without copy parameters comes back so.
    Shape("detect_column_types", {"session": "s", "file_name": "f.csv"}, None, reply=DETECTED,
          value={**DETECTED, "copy_params": None}, wrong=(TType.STRING, "x", None)),
    Shape("import_table_status", {"session": "s", "import_id": "i"}, None, reply=IMPORT_STATUS,
          value=IMPORT_STATUS, wrong=(TType.I64, 5, None)),
    Shape("get_table_epoch", {"session": "s", "db_id": 1, "table_id": 2}, 0, reply=-7, value=-7,
          wrong=(TType.I64, 7, None), declares_error=False),
    Shape("has_role", {"session": "s", "granteeName": "alice", "roleName": "r"}, False, reply=True, value=True,
          wrong=(TType.I32, 1, None)),
    Shape("get_first_geo_file_in_archive", {"session": "s", "archive_path": "a.zip"}, "", reply="x.shp",
          value="x.shp", wrong=(TType.I32, 3, None)),
    Shape("query_get_outer_fragment_count", {"session": "s", "query": "q"}, 0, reply=-(2 ** 40), value=-(2 ** 40),
          wrong=(TType.I32, 3, None)),
    Shape("check_table_consistency", {"session": "s", "table_id": 5}, None, reply=TABLE_META,
          value={**TABLE_META, "col_types": [TYPE_INFO_ANSWERED] * 2}, wrong=(TType.LIST, ["x"], STRINGS)),
    Shape("start_query", {"leaf_session": "l", "parent_session": "p", "query_ra": "r", "start_time_str": "t",
                          "just_explain": True, "outer_fragment_indices": [3, 1, 2]}, None, reply=PENDING_QUERY,
          value=PENDING_QUERY_ANSWERED, wrong=(TType.LIST, ["x"], STRINGS)),
    # Without a pending query, which goes out as an empty record.
    Shape("execute_query_step", {"subquery_id": 1, "start_time_str": ""}, None, reply=STEP_RESULT,
          value=STEP_RESULT_ANSWERED, wrong=(TType.STRING, "x", None)),
    Shape("get_device_parameters", {"session": ""}, None, reply={"cpu_cores": "8", "": ""},
          value={"cpu_cores": "8", "": ""}, wrong=(TType.LIST, ["x"], STRINGS)),
    Shape("get_table_function_details", {"session": "s", "udtf_names": ["tf", "tf"]}, None, reply=[TABLE_FUNCTION],
          value=[TABLE_FUNCTION_ANSWERED], wrong=(TType.STRUCT, Record((1, TType.STRING, "not a list", None)), None)),
    Shape("get_function_details", {"session": "s"}, None, reply=[{"name": "abs", "argTypes": [2, 5], "retType": 5}],
          value=[{"name": "abs", "argTypes": ["Int32", "Double"], "retType": "Double"}],
          wrong=(TType.MAP, {"x": 1}, (TType.STRING, None, TType.I32, None, False))),
    Shape("create_table", {"session": "s", "table_name": "t"}, None),
    Shape("set_table_epochs", {"session": "s", "db_id": 1}, None, declares_error=False),
    Shape("sql_execute_df", {"session": "s", "query": "SELECT 1", "device_type": "GPU", "device_id": 1, "first_n": -1,
                             "transport_method": "WIRE"}, None, reply=DATA_FRAME, value=DATA_FRAME,
          wrong=(TType.LIST, ["x"], STRINGS)),
    Shape("get_completion_hints", {"session": "s", "sql": "SEL", "cursor": 3}, None, reply=HINTS, value=HINTS_ANSWERED,
          wrong=(TType.STRUCT, Record((1, TType.I32, 7, None)), None)),
    Shape("get_dashboard", {"session": "s", "dashboard_id": 7}, None, reply=SAVED_DASHBOARD, value=SAVED_DASHBOARD,
          wrong=(TType.STRING, "x", None)),
    Shape("get_dashboards", {"session": "s"}, None, reply=[SAVED_DASHBOARD, UNSHARED],
          value=[SAVED_DASHBOARD, {**UNSHARED, "dashboard_permissions": None}], wrong=(TType.I32, 1, None)),
    Shape("create_dashboard", {"session": "s", "dashboard_name": "d"}, 0, reply=7, value=7, wrong=(TType.I64, 7, None)),
    Shape("get_dashboard_grantees", {"session": "s", "dashboard_id": 7}, None, reply=GRANTEES,
          value=[GRANTEES[0], {**GRANTEES[1], "permissions": None}], wrong=(TType.SET, ["x"], STRINGS)),
    Shape("get_custom_expressions", {"session": "s"}, None, reply=EXPRESSIONS,
          value=[{**EXPRESSIONS[0], "data_source_type": "TABLE"}, {**EXPRESSIONS[1], "data_source_type": "<UNSET>"}],
          wrong=(TType.STRUCT, Record(), None)),
    Shape("get_link_view", {"session": "s", "link": ""}, None, reply=VIEW, value=VIEW, wrong=(TType.STRING, "x", None)),
    Shape("create_link", {"session": "s", "view_state": "state", "view_metadata": ""}, "", reply="abc1", value="abc1",
          wrong=(TType.STRUCT, Record((1, TType.STRING, "x", None)), None)),
    Shape("render_vega", {"session": "s", "widget_id": -1, "vega_json": "{}", "compression_level": 3, "nonce": "n"},
          None, reply=RENDERED, value=RENDERED, wrong=(TType.STRING, "x", None)),
    Shape("start_render_query", {"session": "s", "widget_id": 1, "node_idx": 2, "vega_json": "{}"}, None,
          reply={"id": 2 ** 40}, value={"id": 2 ** 40}, wrong=(TType.I64, 5, None)),
    Shape("execute_next_render_step", {"pending_render": {"id": 5}, "merged_data": STEP_ANSWERED["merge_data"]}, None,
          reply=STEP, value=STEP_ANSWERED,
          wrong=(TType.MAP, {"a": {}}, (TType.STRING, None, TType.MAP, (TType.STRING, None, TType.I32, None, False),
                                        False))),
    Shape("get_memory", {"session": "s", "memory_level": "gpu"}, None, reply=MEMORY, value=MEMORY,
          wrong=(TType.STRUCT, Record(), None)),
    Shape("get_heap_profile", {"session": "s"}, "", reply="heap", value="heap", wrong=(TType.I32, 1, None)),
    Shape("get_queries_info", {"session": "s"}, None, reply=QUERIES, value=QUERIES, wrong=(TType.STRING, "x", None)),
    Shape("deallocate_df", {"session": "s", "device_type": "GPU", "device_id": 1}, None),
    Shape("share_dashboard", {"session": "s", "dashboard_id": 7, "groups": ["g"]}, None),
]
WITH_VALUE = [s for s in SHAPES if s.reply is not None]
WITH_ERROR = [s for s in SHAPES if s.declares_error]


@pytest.mark.parametrize("protocol", ["binary", "json"])
@pytest.mark.parametrize("shape", WITH_VALUE, ids=repr)
def test_success_comes_back_as_sent(standin, shape, protocol):
    standin.script(shape.operation, times=1, reply=shape.reply)
    assert run(standin, (shape.operation, shape.arguments), protocol=protocol) == [{"value": shape.value}]


@pytest.mark.parametrize("protocol", ["binary", "json"])
@pytest.mark.parametrize("shape", SHAPES, ids=repr)
def test_reply_with_neither_field_gives_the_empty_value(standin, shape, protocol):
    standin.script(shape.operation, times=1, empty=True)
    assert run(standin, (shape.operation, shape.arguments), protocol=protocol) == [{"value": shape.empty}]


@pytest.mark.parametrize("protocol", ["binary", "json"])
@pytest.mark.parametrize("shape", WITH_ERROR, ids=repr)
def test_exception_wins_over_a_success_in_the_same_reply(standin, shape, protocol):
    if shape.reply is None:
        standin.script(shape.operation, times=1, error="no such table")
    else:
        standin.script(shape.operation, times=1, reply=shape.reply, error="no such table", both=True)
    assert run(standin, (shape.operation, shape.arguments), protocol=protocol) == [
        {"error": "database", "text": "TDBException({ErrorMsg:no such table})"}]


@pytest.mark.parametrize("protocol", ["binary", "json"])
@pytest.mark.parametrize("shape", WITH_VALUE, ids=repr)
def test_success_of_another_wire_type_is_skipped(standin, shape, protocol):
    standin.script(shape.operation, times=1,
                   raw=reply_with_fields(shape.operation, (0, *shape.wrong), protocol=protocol))
    assert run(standin, (shape.operation, shape.arguments), protocol=protocol) == [{"value": shape.empty}]


@pytest.mark.parametrize("shape", WITH_VALUE, ids=repr)
def test_skipped_fields_leave_the_declared_ones_readable(standin, shape):
    # A mistyped field 0 and an unknown field before the real one, and after it another mistyped field 0,
    # which must neither consume the real one nor clear it.
    unknown = (9, TType.LIST, [["p", "q"], []], (TType.LIST, STRINGS, False))
    mistyped = (0, *shape.wrong)
    standin.script(shape.operation, times=1, raw=reply_with_fields(
        shape.operation, mistyped, unknown, success_field(standin, shape.operation, shape.reply), mistyped))
    assert run(standin, (shape.operation, shape.arguments)) == [{"value": shape.value}]


@pytest.mark.parametrize("protocol", ["binary", "json"])
def test_a_present_empty_list_is_not_a_missing_one(standin, protocol):
    standin.script("get_tables", times=1, reply=[])
    standin.script("get_tables", times=1, empty=True)
    tables = ("get_tables", {"session": "s"})
    assert run(standin, tables, tables, protocol=protocol) == [{"value": []}, {"value": None}]


EXCEPTION = (1, TType.STRUCT, Record((1, TType.STRING, "lost", None)), None)


@pytest.mark.parametrize("operation, arguments, fields, value", [
    # Operations that declare no exception know no field 1: a record there is skipped like any unknown field.
    ("get_table_epoch", {"session": "s", "db_id": 1, "table_id": 2}, [EXCEPTION, (0, TType.I32, 42, None)], 42),
    ("get_table_epoch", {"session": "s", "db_id": 1, "table_id": 2}, [EXCEPTION], 0),
    ("get_table_epoch_by_name", {"session": "s", "table_name": "t"}, [(0, TType.I32, 5, None), EXCEPTION], 5),
    ("get_table_epochs", {"session": "s", "db_id": 1, "table_id": 2}, [EXCEPTION], None),
    ("set_table_epochs", {"session": "s", "db_id": 1},
     [(0, TType.I32, 1, None), EXCEPTION,
      (2, TType.MAP, {"k": 1.5}, (TType.STRING, None, TType.DOUBLE, None, False)),
      (9, TType.LIST, ["x"], STRINGS), (-3, TType.BOOL, True, None)], None),
    # An operation that declares an exception still skips one that arrives with another wire type.
    ("create_table", {"session": "s", "table_name": "t"},
     [(1, TType.STRING, "not a record", None), (0, TType.I32, 1, None)], None),
    ("has_role", {"session": "s", "granteeName": "alice", "roleName": "r"},
     [(1, TType.I32, 1, None), (0, TType.BOOL, True, None)], True),
], ids=["epoch-after-exception", "epoch-only-exception", "epoch-by-name", "epochs", "set-epochs-any-fields",
        "create-table-mistyped-exception", "has-role-mistyped-exception"])
def test_fields_a_result_does_not_declare_are_read_past(standin, operation, arguments, fields, value):
    standin.script(operation, times=1, raw=reply_with_fields(operation, *fields))
    assert run(standin, (operation, arguments)) == [{"value": value}]


# ---- the stand-in's default answers --------------------------------------------------------------------------

def test_table_details_of_added_tables_only(standin):
    session = standin.new_session()
    standin.add_database("other")
    standin.add_table("trips", TABLE_DETAILS)
    standin.add_table("elsewhere", TABLE_DETAILS, database="other")
    assert run(standin, ("get_table_details", {"session": session, "table_name": "trips"}),
               ("get_table_details", {"session": session, "table_name": "elsewhere"}),
               ("get_table_details", {"session": "unknown", "table_name": "trips"})) == [
        {"value": TABLE_DETAILS_ANSWERED},
        {"error": "database",
         "text": "TDBException({ErrorMsg:Table/View elsewhere for catalog velmar does not exist.})"},
        {"error": "database", "text": "TDBException({ErrorMsg:Session not valid.})"}]


def zero_copy_params(**fields):
    """TCopyParams in the client's JSON form: every field at its zero value except `fields`."""
    texts = ["delimiter", "null_str", "quote", "escape", "line_delim", "array_delim", "array_begin", "array_end",
             "s3_access_key", "s3_secret_key", "s3_region", "geo_layer_name", "s3_endpoint", "s3_session_token",
             "raster_import_bands", "raster_import_dimensions", "odbc_dsn", "odbc_connection_string",
             "odbc_sql_select", "odbc_sql_order_by", "odbc_username", "odbc_password", "odbc_credential_string",
             "add_metadata_columns"]
    flags = ["quoted", "sanitize_column_names", "geo_assign_render_groups", "geo_explode_collections",
             "raster_point_compute_angle", "trim_spaces"]
    numbers = ["threads", "geo_coords_comp_param", "geo_coords_srid", "source_srid", "raster_scanlines_per_thread"]
    zero = {**{k: "" for k in texts}, **{k: False for k in flags}, **{k: 0 for k in numbers},
            "has_header": "AUTODETECT", "source_type": "DELIMITED_FILE", "geo_coords_encoding": "NONE",
            "geo_coords_type": "SMALLINT", "raster_point_type": "NONE", "raster_point_transform": "NONE"}
    assert len(zero) == 41
    return {**zero, **fields}


READ_SITE_DEFAULTS = dict(geo_coords_encoding="GEOINT", geo_coords_comp_param=32, geo_coords_type="GEOMETRY",
                          geo_coords_srid=4326, sanitize_column_names=True, raster_point_type="AUTO",
                          raster_point_transform="AUTO")


@pytest.mark.parametrize("sent, answered", [
    # What the web API's detection sends: zero values, geometry in 4326, an ODBC source.
    (zero_copy_params(geo_coords_type="GEOMETRY", geo_coords_srid=4326, source_type="ODBC",
                      odbc_sql_select="SELECT * FROM t", odbc_credential_string="Username=u;Password=p;"), None),
    # No copy parameters go out as an empty record, which each reader fills with its read-site defaults.
    (None, zero_copy_params(**READ_SITE_DEFAULTS)),
], ids=["as-sent", "absent"])
def test_detect_column_types_answers_the_file_and_the_copy_parameters(standin, sent, answered):
    session = standin.new_session()
    arguments = {"session": session, "file_name": "/data/trips.csv"}
    if sent is not None:
        arguments["copy_params"] = sent
    [result] = run(standin, ("detect_column_types", arguments))
    assert result == {"value": {
        "row_set": {"row_desc": [{"col_name": "column_1", "col_type": TYPE_INFO_ANSWERED, "is_reserved_keyword": False,
                                  "src_name": "column_1", "is_system": False, "is_physical": True, "col_id": 1}],
                    "rows": [{"cols": [{"val": {"int_val": 0, "real_val": 0.0, "str_val": "/data/trips.csv",
                                                "arr_val": []}, "is_null": False}]}],
                    "columns": [], "is_columnar": False},
        "copy_params": answered or sent}}
    if sent is None:
        [received] = standin.calls()
        assert base64.b64decode(received["body"]) == encode(TMessageType.CALL, "detect_column_types", 1, Record(
            (1, TType.STRING, session, None), (2, TType.STRING, "/data/trips.csv", None),
            (3, TType.STRUCT, Record(), None)).write)


# ---- what goes out for absent and empty arguments --------------------------------------------------------------

def test_absent_records_and_empty_lists_are_still_sent(standin):
    results = run(standin,
                  ("deallocate_df", {"session": "s", "device_type": "GPU", "device_id": 1}),
                  ("execute_next_render_step", {}),
                  ("share_dashboard", {"session": "s", "dashboard_id": 7, "groups": ["g"]}),
                  ("delete_dashboards", {"session": "s"}),
                  ("start_render_query", {"session": "s", "widget_id": -1, "node_idx": 2, "vega_json": ""}))
    assert results == [{"value": None}] * 5
    empty_map = (TType.STRING, None, TType.MAP, None, False)  # no entry: the inner types are never written
    expected = [
        Record((1, TType.STRING, "s", None), (2, TType.STRUCT, Record(), None), (3, TType.I32, 1, None),
               (4, TType.I32, 1, None)),
        Record((1, TType.STRUCT, Record(), None), (2, TType.MAP, {}, empty_map)),
        Record((1, TType.STRING, "s", None), (2, TType.I32, 7, None), (3, TType.LIST, ["g"], STRINGS),
               (4, TType.LIST, [], STRINGS), (5, TType.STRUCT, Record(), None), (6, TType.BOOL, False, None)),
        Record((1, TType.STRING, "s", None), (2, TType.LIST, [], (TType.I32, None, False))),
        Record((1, TType.STRING, "s", None), (2, TType.I64, -1, None), (3, TType.I16, 2, None),
               (4, TType.STRING, "", None)),
    ]
    received = standin.calls()
    assert [c["method"] for c in received] == ["deallocate_df", "execute_next_render_step", "share_dashboard",
                                               "delete_dashboards", "start_render_query"]
    for seqid, (call_record, record) in enumerate(zip(received, expected), start=1):
        assert base64.b64decode(call_record["body"]) == encode(TMessageType.CALL, call_record["method"], seqid,
                                                               record.write), call_record["method"]


def test_dashboards_of_the_sessions_database_only(standin):
    session = standin.new_session()
    standin.add_database("other")
    standin.add_dashboard(SAVED_DASHBOARD)
    standin.add_dashboard({**UNSHARED, "dashboard_id": 8}, database="other")
    assert run(standin, ("get_dashboard", {"session": session, "dashboard_id": 7}),
               ("get_dashboard", {"session": session, "dashboard_id": 8}),
               ("get_dashboard", {"session": "unknown", "dashboard_id": 7})) == [
        {"value": SAVED_DASHBOARD},
        {"error": "database", "text": "TDBException({ErrorMsg:Dashboard with dashboard id 8 doesn't exist})"},
        {"error": "database", "text": "TDBException({ErrorMsg:Session not valid.})"}]


# ---- inserts whose data cannot be written ----------------------------------------------------------------------

@pytest.mark.parametrize("protocol", ["binary", "json"])
@pytest.mark.parametrize("operation, field, union, element, count", [
    ("insert_data", "data", "TDataBlockPtr", {}, 0),
    ("insert_data", "data", "TDataBlockPtr", {"fixed_len_data": "", "var_len_data": []}, 2),
    ("insert_chunks", "data", "TChunkData", {}, 0),
    ("insert_chunks", "data", "TChunkData", {"data_buffer": "AA==", "index_buffer": ""}, 2),
], ids=["block-no-member", "block-two-members", "chunk-no-member", "chunk-two-members"])
def test_insert_with_a_block_of_other_than_one_member_posts_nothing(standin, protocol, operation, field, union,
                                                                     element, count):
    record = "TInsertData" if operation == "insert_data" else "TInsertChunks"
    good = {"fixed_len_data": "AA=="} if union == "TDataBlockPtr" else {"data_buffer": "AA=="}
    arguments = {"session": "s", operation: {"db_id": 1, "table_id": 2, field: [good, element], "num_rows": 1}}
    # The refused call takes sequence id 1 and leaves nothing behind: the next call goes out whole, as id 2.
    results = run(standin, (operation, arguments), ("checkpoint", {"session": "s", "table_id": 2}), protocol=protocol)
    assert results == [
        {"error": "protocol",
         "text": f"*velmar.{record} error writing struct: *velmar.{union} error writing struct: "
                 f"*velmar.{union} write union: exactly one field must be set ({count} set)."},
        {"value": None}]
    [checkpoint] = standin.calls()
    assert (checkpoint["method"], checkpoint["seqid"]) == ("checkpoint", 2)
    assert base64.b64decode(checkpoint["body"]) == encoded_call(standin, "checkpoint", 2, protocol, session="s",
                                                                table_id=2)
