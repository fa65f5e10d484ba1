// Connected-table statement builders: column text, refresh options, the statements of
// each create kind, renames, drops, ODBC strings and the masking of secrets; the body binder; the detection
// copy parameters and answer. Pure functions, tables of cases.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "models/connected_table_text.h"
#include "models/fsi_config.h"
#include "request/bind_json.h"
#include "services/detect_column_types.h"

namespace {

using namespace velmar;

TTypeInfo Type(TDatumType type, TEncodingType encoding = TEncodingType::NONE, int32_t size = 0, bool is_array = false,
               int32_t precision = 0, int32_t scale = 0) {
  TTypeInfo t;
  t.type = type;
  t.encoding = encoding;
  t.size = size;
  t.is_array = is_array;
  t.precision = precision;
  t.scale = scale;
  return t;
}

TColumnType Column(const std::string& name, TTypeInfo type) {
  TColumnType c;
  c.col_name = name;
  c.col_type = type;
  return c;
}

TTableRefreshInfo Refresh(TTableRefreshTimingType timing, TTableRefreshUpdateType update, std::string start = "",
                          TTableRefreshIntervalType interval = TTableRefreshIntervalType::NONE, int64_t count = 0) {
  TTableRefreshInfo r;
  r.timing_type = timing;
  r.update_type = update;
  r.start_date_time = std::move(start);
  r.interval_type = interval;
  r.interval_count = count;
  return r;
}

struct TextCase {
  const char* what;
  std::function<std::string()> text;
  const char* want;
};

void RunCases(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) EXPECT_EQ(c.text(), c.want) << c.what;
}

TEST(ConnectedTableText, ColumnDefinitions) {
  using D = TDatumType;
  using E = TEncodingType;
  auto col = [](const char* name, TTypeInfo t) { return [=] { return models::BuildColumnDefinitionString(name, t); }; };
  RunCases({
      {"text dict 32", col("c", Type(D::STR, E::DICT, 32)), "c TEXT ENCODING DICT(32)"},
      {"dict size 8", col("c", Type(D::STR, E::DICT, 8)), "c TEXT ENCODING DICT(8)"},
      {"dict size 16", col("c", Type(D::STR, E::DICT, 16)), "c TEXT ENCODING DICT(16)"},
      {"dict size 4 falls back", col("c", Type(D::STR, E::DICT, 4)), "c TEXT ENCODING DICT(32)"},
      {"dict size 0 falls back", col("c", Type(D::STR, E::DICT, 0)), "c TEXT ENCODING DICT(32)"},
      {"bool array", col("b", Type(D::BOOL, E::NONE, 0, true)), "b BOOLEAN[]"},
      {"decimal", col("d", Type(D::DECIMAL, E::NONE, 0, false, 10, 2)), "d DECIMAL(10,2)"},
      {"decimal array", col("d", Type(D::DECIMAL, E::NONE, 0, true, 10, 2)), "d DECIMAL(10,2)[]"},
      {"decimal zero", col("d", Type(D::DECIMAL)), "d DECIMAL(0,0)"},
      {"fixed size 0", col("i", Type(D::INT, E::FIXED, 0)), "i INT ENCODING FIXED(0)"},
      {"fixed 16", col("i", Type(D::SMALLINT, E::FIXED, 16)), "i SMALLINT ENCODING FIXED(16)"},
      {"days", col("d", Type(D::DATE, E::DATE_IN_DAYS, 16)), "d DATE ENCODING DAYS(16)"},
      {"point geoint skipped", col("p", Type(D::POINT, E::GEOINT, 32)), "p POINT"},
      {"geometry skipped", col("p", Type(D::GEOMETRY, E::GEOINT, 32)), "p GEOMETRY"},
      {"polygon skipped", col("p", Type(D::POLYGON, E::GEOINT, 32)), "p POLYGON"},
      {"multipolygon skipped", col("p", Type(D::MULTIPOLYGON, E::GEOINT, 32)), "p MULTIPOLYGON"},
      {"linestring skipped", col("p", Type(D::LINESTRING, E::GEOINT, 32)), "p LINESTRING"},
      {"geography compressed", col("g", Type(D::GEOGRAPHY, E::GEOINT, 32)), "g GEOGRAPHY ENCODING COMPRESSED(32)"},
      {"multipoint compressed", col("g", Type(D::MULTIPOINT, E::GEOINT, 16)), "g MULTIPOINT ENCODING COMPRESSED(16)"},
      {"multilinestring", col("g", Type(D::MULTILINESTRING, E::GEOINT, 32)),
       "g MULTILINESTRING ENCODING COMPRESSED(32)"},
      {"rl no clause", col("x", Type(D::INT, E::RL, 8)), "x INT"},
      {"diff no clause", col("x", Type(D::INT, E::DIFF, 8)), "x INT"},
      {"sparse no clause", col("x", Type(D::INT, E::SPARSE, 8)), "x INT"},
      {"array no clause", col("x", Type(D::INT, E::ARRAY, 8)), "x INT"},
      {"array dict no clause", col("x", Type(D::STR, E::ARRAY_DICT, 8)), "x TEXT"},
      {"zero type", col("x", TTypeInfo{}), "x SMALLINT"},
      {"timestamp", col("t", Type(D::TIMESTAMP, E::FIXED, 32)), "t TIMESTAMP ENCODING FIXED(32)"},
  });
}

TEST(ConnectedTableText, ColumnListsAndRefreshOptions) {
  using M = TTableRefreshTimingType;
  using U = TTableRefreshUpdateType;
  using I = TTableRefreshIntervalType;
  TRowDescriptor two = {Column("a", Type(TDatumType::INT)),
                        Column("b", Type(TDatumType::STR, TEncodingType::DICT, 32))};
  auto refresh = [](TTableRefreshInfo r) {
    return [=] { return models::BuildForeignTableRefreshScheduleQueryArguments(r); };
  };
  RunCases({
      {"empty list", [] { return models::BuildColumnsDefinitionsString({}); }, ""},
      {"two columns", [=] { return models::BuildColumnsDefinitionsString(two); }, "a INT,b TEXT ENCODING DICT(32)"},
      {"zero refresh", refresh({}), "REFRESH_TIMING_TYPE='MANUAL',REFRESH_UPDATE_TYPE='ALL'"},
      {"scheduled append", refresh(Refresh(M::SCHEDULED, U::APPEND, "2024-01-01 00:00", I::HOUR, 6)),
       "REFRESH_TIMING_TYPE='SCHEDULED',REFRESH_UPDATE_TYPE='APPEND',REFRESH_START_DATE_TIME='2024-01-01 00:00',"
       "REFRESH_INTERVAL='6H'"},
      {"day 1", refresh(Refresh(M::SCHEDULED, U::ALL, "", I::DAY, 1)),
       "REFRESH_TIMING_TYPE='SCHEDULED',REFRESH_UPDATE_TYPE='ALL',REFRESH_INTERVAL='1D'"},
      {"hour 0", refresh(Refresh(M::SCHEDULED, U::ALL, "", I::HOUR, 0)),
       "REFRESH_TIMING_TYPE='SCHEDULED',REFRESH_UPDATE_TYPE='ALL',REFRESH_INTERVAL='0H'"},
      {"negative count", refresh(Refresh(M::SCHEDULED, U::ALL, "", I::DAY, -2)),
       "REFRESH_TIMING_TYPE='SCHEDULED',REFRESH_UPDATE_TYPE='ALL',REFRESH_INTERVAL='-2D'"},
      {"none ignores count", refresh(Refresh(M::MANUAL, U::ALL, "", I::NONE, 5)),
       "REFRESH_TIMING_TYPE='MANUAL',REFRESH_UPDATE_TYPE='ALL'"},
      {"start quote doubled", refresh(Refresh(M::MANUAL, U::ALL, "it's")),
       "REFRESH_TIMING_TYPE='MANUAL',REFRESH_UPDATE_TYPE='ALL',REFRESH_START_DATE_TIME='it''s'"},
      {"alter statement",
       [] { return models::BuildUpdateForeignTableRefreshScheduleQuery("t1", Refresh(M::SCHEDULED, U::APPEND)); },
       "ALTER FOREIGN TABLE t1 SET(REFRESH_TIMING_TYPE='SCHEDULED',REFRESH_UPDATE_TYPE='APPEND')"},
  });
}

TEST(ConnectedTableText, NamesAndLiterals) {
  struct NameCase {
    const char* name;
    bool plain;
  };
  for (const NameCase& c : std::vector<NameCase>{{"t", true},
                                                 {"_t1", true},
                                                 {"Table_2", true},
                                                 {"", false},
                                                 {"1t", false},
                                                 {"a b", false},
                                                 {"a%20b", false},
                                                 {"t;DROP", false},
                                                 {"t'", false},
                                                 {"t-1", false},
                                                 {"t\xc3\xa9", false}}) {
    EXPECT_EQ(models::IsPlainIdentifier(c.name), c.plain) << c.name;
    EXPECT_EQ(models::NameRefusal("table name", c.name).has_value(), !c.plain) << c.name;
  }
  EXPECT_THROW(models::CheckName("table name", "a b"), std::invalid_argument);
  EXPECT_EQ(models::QuoteLiteral("it's 'x'"), "'it''s ''x'''");
  EXPECT_EQ(models::QuoteLiteral(""), "''");
}

models::S3FSIConfig S3(const std::string& bucket, const std::string& region, const std::string& access_type,
                       TSourceType source, const std::string& delimiter) {
  models::S3FSIConfig c;
  c.TableName = "trips";
  c.Bucket = bucket;
  c.AwsRegion = region;
  c.BasePath = "s3://b/p/";
  c.AccessType = access_type;
  c.RowDescriptor = TRowDescriptor{Column("a", Type(TDatumType::INT))};
  c.CopyParams.emplace().source_type = source;
  c.CopyParams->delimiter = delimiter;
  return c;
}

TEST(ConnectedTableSql, FileBackedStatements) {
  using S = TSourceType;
  models::ServerFileConfig file;
  file.TableName = "local";
  file.Path = "/data/it's.csv";
  file.RowDescriptor =
      TRowDescriptor{Column("a", Type(TDatumType::INT)), Column("b", Type(TDatumType::STR, TEncodingType::DICT, 16))};
  models::ServerFileConfig bare;
  bare.TableName = "bare";
  RunCases({
      {"server local", [] { return models::BuildCreateS3FSIServerQuery("t_server", S::DELIMITED_FILE, "", ""); },
       "CREATE SERVER t_server FOREIGN DATA WRAPPER DELIMITED_FILE WITH (storage_type='LOCAL_FILE')"},
      {"server parquet s3",
       [] { return models::BuildCreateS3FSIServerQuery("t_server", S::PARQUET_FILE, "bk", "us-east-1"); },
       "CREATE SERVER t_server FOREIGN DATA WRAPPER PARQUET_FILE WITH (storage_type='AWS_S3',s3_bucket='bk',"
       "aws_region='us-east-1')"},
      {"server region only", [] { return models::BuildCreateS3FSIServerQuery("t_server", S::ODBC, "", "eu"); },
       "CREATE SERVER t_server FOREIGN DATA WRAPPER DELIMITED_FILE WITH (storage_type='AWS_S3',aws_region='eu')"},
      {"server bucket quote", [] { return models::BuildS3CreateServerWithClause("b'k", ""); },
       " WITH (storage_type='AWS_S3',s3_bucket='b''k')"},
      {"user mapping", [] { return models::BuildS3UserMappingQuery("t_server", "AK'1", "SK"); },
       "CREATE USER MAPPING FOR PUBLIC SERVER t_server WITH (s3_access_key = 'AK''1', s3_secret_key = 'SK')"},
      {"user mapping empty", [] { return models::BuildS3UserMappingQuery("t_server", "", ""); },
       "CREATE USER MAPPING FOR PUBLIC SERVER t_server WITH (s3_access_key = '', s3_secret_key = '')"},
      {"user mapping masked", [] { return models::BuildS3UserMappingQuery("t_server", "AK", "SK", true); },
       "CREATE USER MAPPING FOR PUBLIC SERVER t_server WITH (s3_access_key = '********', s3_secret_key = "
       "'********')"},
      {"s3 table tab",
       [] { return S3("bk", "", "S3_SELECT", S::DELIMITED_FILE, "\t").BuildCreateForeignTableQuery("trips_server"); },
       "CREATE FOREIGN TABLE trips (a INT) SERVER trips_server WITH(file_path='s3://b/p/',delimiter='\\t',"
       "REFRESH_TIMING_TYPE='MANUAL',REFRESH_UPDATE_TYPE='ALL',S3_ACCESS_TYPE='S3_SELECT')"},
      {"s3 table newline", [] { return S3("", "", "", S::DELIMITED_FILE, "\n").BuildCreateTableWithClause(); },
       "file_path='s3://b/p/',delimiter='\\n',REFRESH_TIMING_TYPE='MANUAL',REFRESH_UPDATE_TYPE='ALL'"},
      {"s3 two-char delimiter", [] { return S3("", "", "", S::DELIMITED_FILE, "||").BuildCreateTableWithClause(); },
       "file_path='s3://b/p/',delimiter='||',REFRESH_TIMING_TYPE='MANUAL',REFRESH_UPDATE_TYPE='ALL'"},
      {"s3 tab and more", [] { return S3("", "", "", S::DELIMITED_FILE, "\t\t").BuildCreateTableWithClause(); },
       "file_path='s3://b/p/',delimiter='\t\t',REFRESH_TIMING_TYPE='MANUAL',REFRESH_UPDATE_TYPE='ALL'"},
      {"s3 quote delimiter", [] { return S3("", "", "", S::DELIMITED_FILE, "'").BuildCreateTableWithClause(); },
       "file_path='s3://b/p/',delimiter='''',REFRESH_TIMING_TYPE='MANUAL',REFRESH_UPDATE_TYPE='ALL'"},
      {"s3 parquet no delimiter", [] { return S3("", "", "", S::PARQUET_FILE, ",").BuildCreateTableWithClause(); },
       "file_path='s3://b/p/',REFRESH_TIMING_TYPE='MANUAL',REFRESH_UPDATE_TYPE='ALL'"},
      {"server file", [=] { return file.BuildCreateForeignTableQuery("local_server"); },
       "CREATE FOREIGN TABLE local (a INT,b TEXT ENCODING DICT(16)) SERVER local_server WITH("
       "file_path='/data/it''s.csv',delimiter='',REFRESH_TIMING_TYPE='MANUAL',REFRESH_UPDATE_TYPE='ALL')"},
      {"no server name", [=] { return bare.BuildCreateForeignTableQuery(""); },
       "CREATE FOREIGN TABLE bare () WITH(file_path='',delimiter='',REFRESH_TIMING_TYPE='MANUAL',"
       "REFRESH_UPDATE_TYPE='ALL')"},
      {"drop server", [] { return models::BuildDropServerQuery("t_server"); }, "DROP SERVER IF EXISTS t_server"},
      {"drop table", [] { return models::BuildDropForeignTableQuery("t"); }, "DROP FOREIGN TABLE IF EXISTS t"},
      {"rename server", [] { return models::BuildRenameServerQuery("a_server", "b_server"); },
       "ALTER SERVER a_server RENAME TO b_server"},
      {"rename table", [] { return models::BuildRenameForeignTableQuery("a", "b"); },
       "ALTER FOREIGN TABLE a RENAME TO b"},
      {"rename column", [] { return models::BuildRenameColumnQuery("t", "c1", "c2"); },
       "ALTER FOREIGN TABLE t RENAME COLUMN c1 TO c2"},
      {"refresh", [] { return models::BuildRefreshForeignTableQuery("t"); }, "REFRESH FOREIGN TABLES t"},
      {"server name", [] { return models::ServerNameOf("t"); }, "t_server"},
  });
}

TEST(ConnectedTableSql, UserMappingChoice) {
  struct Case {
    const char* access_type;
    const char* access_id;
    const char* secret;
    bool wanted;
  };
  for (const Case& c : std::vector<Case>{{"S3_SELECT", "", "", true},
                                         {"", "a", "s", true},
                                         {"", "a", "", false},
                                         {"", "", "s", false},
                                         {"s3_select", "", "", false},
                                         {"OTHER", "a", "", false}}) {
    models::S3FSIConfig config;
    config.AccessType = c.access_type;
    config.AccessID = c.access_id;
    config.SecretKey = c.secret;
    EXPECT_EQ(config.WantsUserMapping(), c.wanted) << c.access_type << "/" << c.access_id << "/" << c.secret;
  }
  EXPECT_FALSE(models::ServerFileConfig{}.WantsUserMapping());
}

TEST(ConnectedTableSql, OdbcStatements) {
  models::OdbcFSIConfig odbc;
  odbc.TableName = "orders";
  odbc.Driver = "PostgreSQL";
  odbc.DBName = "shop";
  odbc.DBHost = "db.local";
  odbc.Port = 5432;
  odbc.SQLSelect = "SELECT * FROM o WHERE s = 'x'";
  odbc.Username = "u";
  odbc.Password = "p'w";
  odbc.RowDescriptor = TRowDescriptor{Column("id", Type(TDatumType::BIGINT))};
  odbc.RefreshInfo = Refresh(TTableRefreshTimingType::SCHEDULED, TTableRefreshUpdateType::APPEND, "",
                             TTableRefreshIntervalType::HOUR, 6);
  models::OdbcFSIConfig braced = odbc;
  braced.Password = "a;b}c";
  braced.DBName = "x;Driver=evil";
  braced.Role = "{r}";
  RunCases({
      {"connection all", [] { return models::GetOdbcConnectionString("D", "B", "H", 1, "W", "R"); },
       "Driver=D;Database=B;Server=H;Port=1;Warehouse=W;Role=R"},
      {"connection driver only", [] { return models::GetOdbcConnectionString("D", "", "", 0, "", ""); }, "Driver=D"},
      {"connection port 0 dropped", [] { return models::GetOdbcConnectionString("D", "", "H", 0, "W", ""); },
       "Driver=D;Server=H;Warehouse=W"},
      {"connection negative port", [] { return models::GetOdbcConnectionString("", "", "", -5, "", ""); }, "Port=-5"},
      {"connection empty", [] { return models::GetOdbcConnectionString("", "", "", 0, "", ""); }, ""},
      {"connection braces", [] { return models::GetOdbcConnectionString("D", "a;b", "", 0, "", "x}y"); },
       "Driver=D;Database={a;b};Role={x}}y}"},
      {"driver already braced", [] { return models::GetOdbcConnectionString("{ODBC Driver 18}", "", "", 0, "", ""); },
       "Driver={ODBC Driver 18}"},
      {"braced value with escaped brace", [] { return models::OdbcValue("{a}}b}"); }, "{a}}b}"},
      {"braces that do not quote", [] { return models::OdbcValue("{a};b"); }, "{{a}};b}"},
      {"unterminated brace", [] { return models::OdbcValue("{a}}"); }, "{{a}}}}}"},
      {"lone open brace", [] { return models::OdbcValue("{"); }, "{{}"},
      {"credentials empty", [] { return models::GetOdbcCredentialString("", ""); }, "UID=;PWD="},
      {"credentials braced", [] { return models::GetOdbcCredentialString("u{", "p;w}"); }, "UID={u{};PWD={p;w}}}"},
      {"server", [=] { return models::BuildCreateOdbcFSIServerQuery("orders_server", odbc); },
       "CREATE SERVER orders_server FOREIGN DATA WRAPPER ODBC WITH(connection_string = "
       "'Driver=PostgreSQL;Database=shop;Server=db.local;Port=5432')"},
      {"server braced", [=] { return models::BuildCreateOdbcFSIServerQuery("orders_server", braced); },
       "CREATE SERVER orders_server FOREIGN DATA WRAPPER ODBC WITH(connection_string = "
       "'Driver=PostgreSQL;Database={x;Driver=evil};Server=db.local;Port=5432;Role={r}')"},
      {"user mapping", [=] { return models::BuildOdbcUserMappingQuery("orders_server", odbc); },
       "CREATE USER MAPPING FOR PUBLIC SERVER orders_server WITH (credential_string = 'UID=u;PWD=p''w')"},
      {"user mapping braced", [=] { return models::BuildOdbcUserMappingQuery("orders_server", braced); },
       "CREATE USER MAPPING FOR PUBLIC SERVER orders_server WITH (credential_string = 'UID=u;PWD={a;b}}c}')"},
      {"user mapping masked", [=] { return models::BuildOdbcUserMappingQuery("orders_server", odbc, true); },
       "CREATE USER MAPPING FOR PUBLIC SERVER orders_server WITH (credential_string = '********')"},
      {"table", [=] { return models::BuildOdbcCreateForeignTableQuery(odbc, "orders_server"); },
       "CREATE FOREIGN TABLE orders (id BIGINT) SERVER orders_server WITH(sql_select = "
       "'SELECT * FROM o WHERE s = ''x''',sql_order_by = '',REFRESH_TIMING_TYPE='SCHEDULED',"
       "REFRESH_UPDATE_TYPE='APPEND',REFRESH_INTERVAL='6H')"},
      {"table no server", [] { return models::BuildOdbcCreateForeignTableQuery(models::OdbcFSIConfig{}, ""); },
       "CREATE FOREIGN TABLE  () WITH(sql_select = '',sql_order_by = '',REFRESH_TIMING_TYPE='MANUAL',"
       "REFRESH_UPDATE_TYPE='ALL')"},
  });
}

TEST(ConnectedTableSql, RefusalsErrorsAndMasks) {
  TRowDescriptor typed = {Column("a", Type(TDatumType::INT))};
  TRowDescriptor untyped = {TColumnType{}};
  untyped[0].col_name = "a";
  TRowDescriptor bad_name = {Column("a b", Type(TDatumType::INT))};
  EXPECT_FALSE(models::ForeignTableRefusal("t", "t_server", typed));
  EXPECT_FALSE(models::ForeignTableRefusal("t", "", typed));
  EXPECT_TRUE(models::ForeignTableRefusal("t", "t server", typed));
  EXPECT_TRUE(models::ForeignTableRefusal("1t", "t_server", typed));
  EXPECT_TRUE(models::ForeignTableRefusal("t", "t_server", bad_name));
  EXPECT_TRUE(models::ForeignTableRefusal("t", "t_server", untyped));

  EXPECT_EQ(models::QueryErrorsText({}), "[]");
  EXPECT_EQ(models::QueryErrorsText({{"E1", "S1"}, {"E2", "S2"}}), "[{E1 S1} {E2 S2}]");

  EXPECT_EQ(models::MaskSecrets("x 'UID=u;PWD=p''w' y p'w", {"p'w"}), "x 'UID=u;PWD=********' y ********");
  EXPECT_EQ(models::MaskSecrets("PWD={a;b}}c} and a;b}c", {"a;b}c"}), "PWD=******** and ********");
  EXPECT_EQ(models::MaskSecrets("nothing here", {"", "zz"}), "nothing here");
}

TEST(ConnectedTableRecords, BodiesBindByTheBinderRules) {
  struct Case {
    const char* what;
    const char* body;
    const char* want;  // a summary of the record, or the error
  };
  auto odbc = [](const char* body) -> std::string {
    std::string error;
    std::optional<nlohmann::json> j = util::DecodeFirstJSONValue(body, &error);
    if (!j) return "error: " + error;
    models::OdbcFSIConfig c;
    try {
      if (!j->is_null()) c.FromJson(*j);
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
    return c.TableName + "|" + std::to_string(c.Port) + "|" + c.Password + "|" +
           (c.RefreshInfo ? std::string(ToString(c.RefreshInfo->update_type)) : "none") + "|" +
           std::to_string(c.GetRowDescriptor().size());
  };
  for (const Case& c : std::vector<Case>{
           {"exact keys", R"({"tableName":"t","port":5,"password":"p"})", "t|5|p|none|0"},
           {"keys without case", R"({"TABLENAME":"t","Port":5})", "t|5||none|0"},
           {"null members", R"({"tableName":null,"port":null,"refreshInfo":null})", "|0||none|0"},
           {"unknown ignored", R"({"other":[1,2],"tableName":"t"})", "t|0||none|0"},
           {"null body", "null", "|0||none|0"},
           {"trailing after object", R"({"tableName":"t"} trailing)", "t|0||none|0"},
           {"enum name", R"({"refreshInfo":{"update_type":"APPEND"}})", "|0||APPEND|0"},
           {"rows", R"({"rowDescriptor":[{"col_name":"a","col_type":{"type":"INT"}}]})", "|0||none|1"},
           {"float port", R"({"port":1.5})", "error: cannot read port of models.OdbcFSIConfig: expected an integer"},
           {"text port", R"({"port":"5"})", "error: cannot read port of models.OdbcFSIConfig: expected an integer"},
           {"unknown enum", R"({"refreshInfo":{"update_type":"SOME"}})",
            "error: not a valid TTableRefreshUpdateType string"},
           {"array body", "[]", "error: cannot read models.OdbcFSIConfig: expected an object"},
           {"empty", "", "error: EOF"},
           {"blank", "  \n", "error: EOF"},
           {"nullx", "nullx", "error: invalid character after top-level value"},
       }) {
    EXPECT_EQ(odbc(c.body), c.want) << c.what;
  }
  std::string error;
  EXPECT_FALSE(util::DecodeFirstJSONValue(R"({"password":"secret-value)", &error));
  EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  EXPECT_FALSE(util::DecodeFirstJSONValue("{\"password\":tru-secret}", &error));
  EXPECT_EQ(error.find("secret"), std::string::npos) << error;
}

TEST(ColumnTypeDetection, CopyParamsSent) {
  models::DetectColumnTypesConfig file;
  file.FileName = "/data/a.csv";
  file.SourceType = "odbc";
  file.DBPassword = "pw";
  TCopyParams sent = util::DetectionCopyParams(file);
  TCopyParams want{};
  want.geo_coords_type = TDatumType::GEOMETRY;
  want.geo_coords_srid = 4326;
  EXPECT_EQ(sent, want);

  models::DetectColumnTypesConfig odbc;
  odbc.SourceType = "ODBC";
  odbc.DBUserName = "u";
  odbc.DBPassword = "p;w";
  odbc.Driver = "D";
  odbc.SQLSelect = "SELECT 1";
  odbc.SQLOrderBy = "id";
  sent = util::DetectionCopyParams(odbc);
  EXPECT_EQ(sent.source_type, TSourceType::ODBC);
  EXPECT_EQ(sent.odbc_credential_string, "UID=u;PWD={p;w}");
  EXPECT_EQ(sent.odbc_connection_string, "Driver=D");
  EXPECT_EQ(sent.odbc_sql_select, "SELECT 1");
  EXPECT_EQ(sent.odbc_sql_order_by, "id");
  EXPECT_EQ(sent.odbc_username, "");
  EXPECT_EQ(sent.odbc_password, "");
  EXPECT_EQ(sent.odbc_dsn, "");
  EXPECT_EQ(sent.raster_point_type, TRasterPointType::NONE);
  EXPECT_FALSE(sent.sanitize_column_names);
}

TEST(ColumnTypeDetection, Answer) {
  TDetectResult result;
  EXPECT_THROW(util::ModifiedDetectResult(result), std::runtime_error);
  result.row_set.emplace();
  EXPECT_THROW(util::ModifiedDetectResult(result), std::runtime_error);
  result.copy_params.emplace();
  result.copy_params->odbc_password = "pw";
  result.copy_params->odbc_credential_string = "UID=u;PWD=pw";
  result.copy_params->s3_secret_key = "sk";
  result.copy_params->s3_session_token = "tok";
  result.copy_params->trim_spaces = true;
  result.copy_params->geo_coords_type = TDatumType::GEOMETRY;
  nlohmann::ordered_json answer = util::ModifiedDetectResult(result);
  EXPECT_EQ(answer["row_set"].dump(), R"({"row_desc":[],"rows":null,"columns":null,"is_columnar":false})");
  const auto& params = answer["copy_params"];
  EXPECT_EQ(params.size(), 40u);
  EXPECT_FALSE(params.contains("trim_spaces"));
  EXPECT_EQ(params["odbc_password"], "");
  EXPECT_EQ(params["odbc_credential_string"], "");
  EXPECT_EQ(params["s3_secret_key"], "");
  EXPECT_EQ(params["s3_session_token"], "");
  EXPECT_EQ(params["geo_coords_type"], 18);
  EXPECT_EQ(params.begin().key(), "delimiter");
  EXPECT_EQ(params.items().begin().key(), "delimiter");

  TColumnType column = Column("c", Type(TDatumType::STR, TEncodingType::DICT, 32));
  column.default_value = "x";
  TColumnType plain = Column("d", Type(TDatumType::INT));
  result.row_set->row_desc = TRowDescriptor{column, plain};
  answer = util::ModifiedDetectResult(result);
  EXPECT_EQ(answer["row_set"]["row_desc"][0].dump(),
            R"({"col_name":"c","col_type":{"type":6,"nullable":false,"is_array":false,"encoding":4,"precision":0,)"
            R"("scale":0,"comp_param":0,"size":32},"is_reserved_keyword":false,"src_name":"","is_system":false,)"
            R"("is_physical":false,"col_id":0,"default_value":"x"})");
  EXPECT_FALSE(answer["row_set"]["row_desc"][1].contains("default_value"));

  result.row_set->row_desc->push_back(TColumnType{});
  EXPECT_THROW(util::ModifiedDetectResult(result), std::runtime_error);
}

}  // namespace
