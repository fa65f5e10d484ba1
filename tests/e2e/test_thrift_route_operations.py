"""Every operation that works within a session, through POST "/" to the stand-in and back, with all its
arguments set: only field 1 may change on the way (the real session in place of the substitute), and the
database's reply must come back unchanged."""
import base64
import inspect

import pytest
from thrift.Thrift import TMessageType, TType
from thrift.transport import TTransport
from standin import load_generated_code

from sample_records import idl, sample, sample_value
from server_client import SUBSTITUTE, login, open_token, start_server
from test_thrift_route import FACTORIES, call, message, page, recorded

service, ttypes = load_generated_code()

# Operations that the discovery below must not miss.
SESSION_OPERATIONS_REQUIRED = {
    "get_tables", "get_tables_for_database", "get_physical_tables", "get_views", "get_tables_meta",
    "get_table_details", "get_table_details_for_database", "get_internal_table_details",
    "get_internal_table_details_for_database", "set_table_epoch", "set_table_epoch_by_name", "get_table_epoch",
    "get_table_epoch_by_name", "get_table_epochs", "set_table_epochs", "get_roles", "get_db_objects_for_grantee",
    "get_db_object_privs", "get_all_roles_for_user", "has_role", "has_object_privilege", "load_table_binary",
    "load_table_binary_columnar", "load_table_binary_columnar_polys", "load_table_binary_arrow", "load_table",
    "detect_column_types", "create_table", "import_table", "import_geo_table", "import_table_status",
    "get_first_geo_file_in_archive", "get_all_files_in_archive", "get_layers_in_geo_file",
    # data frames, completion hints, custom expressions, dashboards and links, rendering, administration
    "sql_execute_df", "sql_execute_gdf", "deallocate_df", "get_completion_hints", "create_custom_expression",
    "get_custom_expressions", "update_custom_expression", "delete_custom_expressions", "get_dashboard",
    "get_dashboards", "create_dashboard", "replace_dashboard", "delete_dashboard", "share_dashboards",
    "delete_dashboards", "share_dashboard", "unshare_dashboard", "unshare_dashboards", "get_dashboard_grantees",
    "get_link_view", "create_link", "render_vega", "start_render_query", "get_memory", "clear_cpu_memory",
    "clear_gpu_memory", "start_heap_profile", "stop_heap_profile", "get_heap_profile", "get_queries_info",
}


def session_operations():
    """The operations whose argument 1 is a session identifier, in the service's order. get_device_parameters
    is left out: it always gets an empty identifier."""
    found = []
    for name, cls in vars(service).items():
        if not (inspect.isclass(cls) and name.endswith("_args")) or name == "get_device_parameters_args":
            continue
        first = cls.thrift_spec[1] if len(cls.thrift_spec or ()) > 1 else None
        if first is not None and first[1] == TType.STRING and idl().declared_type(name, first[2]) == "TSessionId":
            found.append(name[:-len("_args")])
    return found


def scripted_answer(operation):
    """What the stand-in is told to answer (keyword arguments of script) and the result it then sends: a full
    `success` value where the operation returns one, else a database exception where it declares one, else
    the empty result."""
    result_cls = getattr(service, f"{operation}_result")
    fields = {spec[2] for spec in result_cls.thrift_spec if spec is not None}
    if "success" in fields:
        value = sample_value(result_cls)
        return {"reply": value}, result_cls(success=value)
    if "e" in fields:
        text = f"{operation} refused \u00fc"
        return {"error": text}, result_cls(e=ttypes.TDBException(error_msg=text))
    return {"empty": True}, result_cls()


def reply_bytes(protocol, operation, seqid, result):
    buffer = TTransport.TMemoryBuffer()
    writer = FACTORIES[protocol].getProtocol(buffer)
    writer.writeMessageBegin(operation, TMessageType.REPLY, seqid)
    result.write(writer)
    writer.writeMessageEnd()
    return buffer.getvalue()


def call_bytes(protocol, operation, seqid, session):
    """The call of `operation` with every argument set and `session` in field 1."""
    args = sample(getattr(service, f"{operation}_args"))
    setattr(args, args.thrift_spec[1][2], session)
    return message(protocol, operation, args.write, seqid)


@pytest.mark.parametrize("protocol", ["binary", "json"])
def test_every_session_operation_passes_with_the_real_session_and_its_reply_unchanged(
        standin, key, protocol):
    operations = session_operations()
    assert SESSION_OPERATIONS_REQUIRED <= set(operations)
    faults = []
    with start_server("--enable-legacy-auth=false", standin=standin, key=key) as server:
        token = login(server).token
        real_session = open_token(token, key[0])["sessionsInfoMap"]["velmar"]["sessionId"]
        for seqid, operation in enumerate(operations, start=100):
            standin.clear_calls()
            action, result = scripted_answer(operation)
            standin.script(operation, times=1, **action)
            answer = call(server, call_bytes(protocol, operation, seqid, SUBSTITUTE), protocol, cookie="zum=" + token,
                          referer=page(server))
            token = answer.cookies.get("zum", {}).get("value", token)

            seen = recorded(standin, operation)
            expected_call = call_bytes(protocol, operation, seqid, real_session)
            if seen["protocol"] != protocol or base64.b64decode(seen["body"]) != expected_call:
                faults.append(f"{operation}: the database received {base64.b64decode(seen['body'])!r}, "
                              f"expected {expected_call!r}")
            expected_reply = reply_bytes(protocol, operation, seqid, result)
            if answer.status != 200 or answer.body != expected_reply:
                faults.append(f"{operation}: the browser got {answer.status} {answer.body!r}, "
                              f"expected {expected_reply!r}")
    assert faults == []


@pytest.mark.parametrize("protocol", ["binary", "json"])
def test_operations_between_servers_pass_untouched_without_a_cookie(standin, key, protocol):
    """Calls that carry no session (one server's render or query step sent to another) go through byte for byte,
    without an auth cookie, in token mode; their replies come back unchanged."""
    with start_server("--enable-legacy-auth=false", standin=standin, key=key) as server:
        for seqid, operation in enumerate(["execute_next_render_step", "execute_query_step",
                                           "broadcast_serialized_rows"], start=7):
            standin.clear_calls()
            action, result = scripted_answer(operation)
            standin.script(operation, times=1, **action)
            body = message(protocol, operation, sample(getattr(service, f"{operation}_args")).write, seqid)
            answer = call(server, body, protocol)
            assert base64.b64decode(recorded(standin, operation)["body"]) == body, operation
            assert (answer.status, answer.body) == (200, reply_bytes(protocol, operation, seqid, result)), operation
            assert "zum" not in answer.cookies


def test_device_parameters_go_with_an_empty_session(standin, key):
    with start_server("--enable-legacy-auth=false", standin=standin, key=key) as server:
        token = login(server).token
        standin.clear_calls()
        call(server, call_bytes("binary", "get_device_parameters", 3, SUBSTITUTE), "binary", cookie="zum=" + token,
             referer=page(server))
        seen = recorded(standin, "get_device_parameters")
        assert base64.b64decode(seen["body"]) == call_bytes("binary", "get_device_parameters", 3, "")
