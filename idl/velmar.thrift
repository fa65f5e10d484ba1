// The database service: its records and operations.

include "common.thrift"
include "completion_hints.thrift"
include "serialized_result_set.thrift"
include "extension_functions.thrift"

typedef string TSessionId
typedef string TKrb5Token

enum TQueryType {
  UNKNOWN = 0,
  READ = 1,
  WRITE = 2,
  SCHEMA_READ = 3,
  SCHEMA_WRITE = 4
}

enum TExecuteMode {
  GPU = 1,
  CPU = 2
}

enum TRole {
  SERVER = 0,
  AGGREGATOR = 1,
  LEAF = 2,
  STRING_DICTIONARY = 3
}

// Values row by row.

struct TDatumVal {
  1: i64 int_val;
  2: double real_val;
  3: string str_val;
  4: list<TDatum> arr_val;
}

struct TDatum {
  1: TDatumVal val;
  2: bool is_null;
}

struct TColumnType {
  1: string col_name;
  2: common.TTypeInfo col_type;
  3: bool is_reserved_keyword;
  4: string src_name;
  5: bool is_system;
  6: bool is_physical;
  7: i64 col_id;
  8: optional string default_value;
}

typedef list<TColumnType> TRowDescriptor

struct TRow {
  1: list<TDatum> cols;
}

// Values column by column.

struct TColumnData {
  1: list<i64> int_col;
  2: list<double> real_col;
  3: list<string> str_col;
  4: list<TColumn> arr_col;
}

struct TColumn {
  1: TColumnData data;
  2: list<bool> nulls;
}

struct TRowSet {
  1: TRowDescriptor row_desc;
  2: list<TRow> rows;
  3: list<TColumn> columns;
  4: bool is_columnar;
}

struct TQueryResult {
  1: TRowSet row_set;
  2: i64 execution_time_ms;
  3: i64 total_time_ms;
  4: string nonce;
  5: string debug;
  6: bool success = true;
  7: TQueryType query_type = TQueryType.UNKNOWN;
}

// Sessions.

struct TSessionInfo {
  1: string user;
  2: string database;
  3: i64 start_time;
  4: bool is_super;
}

struct TKrb5Session {
  1: TSessionId sessionId;
  2: TKrb5Token krbToken;
}

// Server status and hardware.

struct TServerStatus {
  1: bool read_only;
  2: string version;
  3: bool rendering_enabled;
  4: i64 start_time;
  5: string edition;
  6: string host_name;
  7: bool poly_rendering_enabled;
  8: TRole role;
  9: string renderer_status_json;
}

struct TGpuSpecification {
  1: i32 num_sm;
  2: i64 clock_frequency_kHz;
  3: i64 memory;
  4: i16 compute_capability_major;
  5: i16 compute_capability_minor;
}

struct THardwareInfo {
  1: i16 num_gpu_hw;
  2: i16 num_cpu_hw;
  3: i16 num_gpu_allocated;
  4: i16 start_gpu;
  5: string host_name;
  6: list<TGpuSpecification> gpu_info;
}

struct TClusterHardwareInfo {
  1: list<THardwareInfo> hardware_info;
}

struct TDBInfo {
  1: string db_name;
  2: string db_owner;
}

// Rendering: the rows under a pixel.

struct TPixel {
  1: i64 x;
  2: i64 y;
}

struct TPixelTableRowResult {
  1: TPixel pixel;
  2: string vega_table_name;
  3: list<i64> table_id;
  4: list<i64> row_id;
  5: TRowSet row_set;
  6: string nonce;
}

exception TDBException {
  1: string error_msg;
}

service Velmar {
  // Connection and sessions
  TSessionId connect(1: string user, 2: string passwd (sorvane.secret = "true"), 3: string dbname)
    throws (1: TDBException e)
  TKrb5Session krb5_connect(1: string inputToken (sorvane.secret = "true"), 2: string dbname)
    throws (1: TDBException e)
  void disconnect(1: TSessionId session) throws (1: TDBException e)
  void switch_database(1: TSessionId session, 2: string dbname) throws (1: TDBException e)
  TSessionId clone_session(1: TSessionId session) throws (1: TDBException e)

  // Server status and hardware
  TServerStatus get_server_status(1: TSessionId session) throws (1: TDBException e)
  list<TServerStatus> get_status(1: TSessionId session) throws (1: TDBException e)
  TClusterHardwareInfo get_hardware_info(1: TSessionId session) throws (1: TDBException e)

  // Server information
  list<string> get_users(1: TSessionId session) throws (1: TDBException e)
  list<TDBInfo> get_databases(1: TSessionId session) throws (1: TDBException e)
  string get_version() throws (1: TDBException e)

  TSessionInfo get_session_info(1: TSessionId session) throws (1: TDBException e)

  // Roles
  list<string> get_all_effective_roles_for_user(1: TSessionId session, 2: string userName)
    throws (1: TDBException e)

  // Query execution
  TQueryResult sql_execute(1: TSessionId session, 2: string query, 3: bool column_format, 4: string nonce,
                           5: i32 first_n, 6: i32 at_most_n) throws (1: TDBException e)
  void interrupt(1: TSessionId query_session, 2: TSessionId interrupt_session) throws (1: TDBException e)
  TRowDescriptor sql_validate(1: TSessionId session, 2: string query) throws (1: TDBException e)
  void set_execution_mode(1: TSessionId session, 2: TExecuteMode mode) throws (1: TDBException e)

  // Rendering
  TPixelTableRowResult get_result_row_for_pixel(1: TSessionId session, 2: i64 widget_id, 3: TPixel pixel,
                                                4: map<string, list<string>> table_col_names, 5: bool column_format,
                                                6: i32 pixelRadius, 7: string nonce) throws (1: TDBException e)

  // Extension functions
  map<string, string> get_device_parameters(1: TSessionId session) throws (1: TDBException e)
}
