/*
 * Reads the request bodies for connected tables and builds the statements that create, rename,
 * refresh and drop them. File-backed records share one set of builders, which reach what differs
 * between them through the virtual methods of FSIConfig; ODBC records have a parallel set of their
 * own. Option values are quoted here, but names are written bare and must have been checked first,
 * for which ForeignTableRefusal covers the create statement. Statements that carry credentials can
 * be built masked, and MaskSecrets removes the same values from other text.
 */
#include "models/fsi_config.h"

#include "models/connected_table_text.h"

namespace models {
namespace {

namespace wire = velmar::wire;
using RowDescriptorCodec = wire::List<wire::Struct<velmar::TColumnType>>;

// The compact form, name='value', used for the options of file-backed servers and tables.
std::string Option(const std::string& name, const std::string& value) { return name + "=" + QuoteLiteral(value); }
// The spaced form of user mappings and ODBC options: name = 'value'.
std::string SpacedOption(const std::string& name, const std::string& value) {
  return name + " = " + QuoteLiteral(value);
}

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// matched again and the loop ends. An empty `from` would match at every position, hence the early
// return.
void ReplaceAll(std::string& text, const std::string& from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The value as it looks inside a literal, without the outer quotes: a'b gives a''b. QuoteLiteral
// returns at least the two quotes, so the subtraction cannot wrap around.
std::string DoubledQuotes(const std::string& value) {
  std::string quoted = QuoteLiteral(value);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

// The suffix consists of identifier characters, so a table name that passed the plain-identifier
// test gives a server name that passes it too.
std::string ServerNameOf(const std::string& table_name) { return table_name + "_server"; }

// ---- file-backed connected tables ----------------------------------------------------------------------

std::string FSIConfig::BuildCreateForeignTableQuery(const std::string& server_name) const {
  // Without a row descriptor the getter returns an empty one, and the column list comes out as
  // "()".
  std::string query =
      "CREATE FOREIGN TABLE " + GetTableName() + " (" + BuildColumnsDefinitionsString(GetRowDescriptor()) + ")";
  if (!server_name.empty()) query += " SERVER " + server_name;
  return query + " WITH(" + BuildCreateTableWithClause() + ")";
}

// Passes itself as an FSIConfig, so the shared builder gets this record's access type through the
// virtual getter. Only the path differs from the server-file version.
std::string S3FSIConfig::BuildCreateTableWithClause() const { return BuildWithClauseString(*this, BasePath); }

bool S3FSIConfig::WantsUserMapping() const {
  // S3_SELECT asks for a mapping even when the keys are empty. With another access type, one key
  // alone is not enough.
  return AccessType == "S3_SELECT" || (!AccessID.empty() && !SecretKey.empty());
}

// Both file-backed FromJson methods pass in the reader they opened on their own body, so these
// members sit beside the specific ones in the same JSON object.
void FSIConfig::ReadSharedMembers(wire::JsonReader& in) {
  in.Field<wire::String>("tableName", TableName);
  in.Field<RowDescriptorCodec>("rowDescriptor", RowDescriptor);
  in.Field<wire::Struct<velmar::TCopyParams>>("copyParams", CopyParams);
  in.Field<wire::Struct<velmar::TTableRefreshInfo>>("refreshInfo", RefreshInfo);
}

void S3FSIConfig::FromJson(const nlohmann::json& j, int depth) {
  wire::JsonReader in(j, kTypeName, depth);
  ReadSharedMembers(in);
  in.Field<wire::String>("bucket", Bucket);
  in.Field<wire::String>("basePath", BasePath);
  in.Field<wire::String>("awsRegion", AwsRegion);
  in.Field<wire::String>("accessType", AccessType);
  in.Field<wire::Bool>("isParquet", IsParquet);
  in.Field<wire::String>("accessId", AccessID);
  in.Field<wire::String>("secretKey", SecretKey);
}

std::string ServerFileConfig::BuildCreateTableWithClause() const { return BuildWithClauseString(*this, Path); }

void ServerFileConfig::FromJson(const nlohmann::json& j, int depth) {
  wire::JsonReader in(j, kTypeName, depth);
  ReadSharedMembers(in);
  in.Field<wire::String>("path", Path);
}

std::string BuildS3CreateServerWithClause(const std::string& bucket, const AWSRegion& region) {
  std::string options;
  // Either value alone makes this an S3 server: a region r without a bucket gives
  // storage_type='AWS_S3',aws_region='r'. Server-file records return both empty from the base
  // class and so get LOCAL_FILE.
  if (bucket.empty() && region.empty()) {
    options = Option("storage_type", "LOCAL_FILE");
  } else {
    options = Option("storage_type", "AWS_S3");
    if (!bucket.empty()) options += "," + Option("s3_bucket", bucket);
    if (!region.empty()) options += "," + Option("aws_region", region);
  }
  return " WITH (" + options + ")";
}

std::string BuildCreateS3FSIServerQuery(const std::string& server_name, velmar::TSourceType source_type,
                                        const std::string& bucket, const AWSRegion& region) {
  // Every source type other than PARQUET_FILE gets the delimited wrapper. BuildWithClauseString
  // draws the same line when it decides on the delimiter option, so the two tests must stay in
  // step.
  const char* wrapper = source_type == velmar::TSourceType::PARQUET_FILE ? "PARQUET_FILE" : "DELIMITED_FILE";
  return "CREATE SERVER " + server_name + " FOREIGN DATA WRAPPER " + wrapper +
         BuildS3CreateServerWithClause(bucket, region);
}

std::string BuildS3UserMappingQuery(const std::string& server_name, const std::string& access_id,
                                    const std::string& secret_key, bool masked) {
  // The mask goes in before quoting, so the logged statement keeps the shape of the one sent. Its
  // fixed width does not reveal the length of a key.
  const std::string mask(kMask);
  return "CREATE USER MAPPING FOR PUBLIC SERVER " + server_name + " WITH (" +
         SpacedOption("s3_access_key", masked ? mask : access_id) + ", " +
         SpacedOption("s3_secret_key", masked ? mask : secret_key) + ")";
}

// Only a delimiter that is exactly one tab or one newline is rewritten; a comma or a longer text
// is returned unchanged. Quoting is left to Option.
std::string DelimiterText(const std::string& delimiter) {
  if (delimiter == "\t") return "\\t";
  if (delimiter == "\n") return "\\n";
  return delimiter;
}

std::string BuildWithClauseString(const FSIConfig& config, const std::string& file_path) {
  // Missing copy parameters or refresh settings arrive as default-constructed values, so the
  // refresh options are written in every case.
  const velmar::TCopyParams copy_params = config.GetCopyParams();
  std::string options = Option("file_path", file_path);
  if (copy_params.source_type != velmar::TSourceType::PARQUET_FILE) {
    options += "," + Option("delimiter", DelimiterText(copy_params.delimiter));
  }
  options += "," + BuildForeignTableRefreshScheduleQueryArguments(config.GetRefreshInfo());
  const S3AccessType access_type = config.GetAccessType();
  // The base class returns an empty access type, so server-file tables never carry this option.
  if (!access_type.empty()) options += "," + Option("S3_ACCESS_TYPE", access_type);
  return options;
}

std::optional<std::string> ForeignTableRefusal(const std::string& table_name, const std::string& server_name,
                                               const velmar::TRowDescriptor& row_descriptor) {
  if (auto refusal = NameRefusal("table name", table_name)) return refusal;
  // An empty server name is acceptable because the create statement then has no SERVER clause.
  if (!server_name.empty()) {
    if (auto refusal = NameRefusal("server name", server_name)) return refusal;
  }
  for (size_t i = 0; i < row_descriptor.size(); ++i) {
    const velmar::TColumnType& column = row_descriptor[i];
    // The name is tested before the type, so the message below can show it without quotes.
    if (auto refusal = NameRefusal("column name", column.col_name)) return refusal;
    if (!column.col_type) {
      return "column " + column.col_name + " has no type description (col_type)";
    }
  }
  return std::nullopt;
}

// ---- ODBC connected tables -----------------------------------------------------------------------------

std::string OdbcFSIConfig::GetConnectionString() const {
  // User name and password are left out on purpose of this string's use: it goes into CREATE
  // SERVER, while the credentials go into the user mapping, which has a masked form.
  return GetOdbcConnectionString(Driver, DBName, DBHost, Port, DataWarehouse, Role);
}

std::string OdbcFSIConfig::GetCredentialString() const { return GetOdbcCredentialString(Username, Password); }

void OdbcFSIConfig::FromJson(const nlohmann::json& j, int depth) {
  wire::JsonReader in(j, kTypeName, depth);
  in.Field<wire::String>("tableName", TableName);
  in.Field<wire::String>("driver", Driver);
  in.Field<wire::String>("dbName", DBName);
  in.Field<wire::String>("dbHost", DBHost);
  in.Field<wire::I64>("port", Port);
  in.Field<wire::String>("sqlSelect", SQLSelect);
  in.Field<wire::String>("sqlOrderBy", SQLOrderBy);
  in.Field<wire::String>("username", Username);
  in.Field<wire::String>("password", Password);
  in.Field<RowDescriptorCodec>("rowDescriptor", RowDescriptor);
  in.Field<wire::Struct<velmar::TTableRefreshInfo>>("refreshInfo", RefreshInfo);
  in.Field<wire::String>("dataWarehouse", DataWarehouse);
  in.Field<wire::String>("role", Role);
}

namespace {

// One brace-quoted value already ("{ODBC Driver 18}", "{a;b}}c}"): an opening brace, a closing brace at the end,
// and every brace between them that closes doubled. It reads as one value and cannot end its item.
bool IsBraceQuoted(const std::string& value) {
  if (value.size() < 2 || value.front() != '{' || value.back() != '}') return false;
  // Visits only the characters between the outer braces, at index 1 to size - 2.
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] != '}') continue;
    // The closing brace at the end may not serve as the second half of a pair. In "{a}}" the brace
    // at index 2 would pair with the last one and leave the value open, so the answer is false.
    if (i + 2 >= value.size() || value[i + 1] != '}') return false;
    // Steps over the second brace of the pair, which would otherwise be tested as the start of a
    // new one.
    ++i;
  }
  return true;
}

}  // namespace

std::string OdbcValue(const std::string& value) {
  if (value.find_first_of(";{}") == std::string::npos || IsBraceQuoted(value)) return value;
  std::string quoted = "{";
  for (char c : value) {
    quoted += c;
    // a;b}c becomes {a;b}}c}. An opening brace is not doubled, since only a closing brace can end
    // the value.
    if (c == '}') quoted += '}';
  }
  return quoted + "}";
}

std::string GetOdbcConnectionString(const std::string& driver, const std::string& database, const std::string& host,
                                    int64_t port, const std::string& warehouse, const std::string& role) {
  // The items are collected first so that semicolons fall only between those present: host h and
  // port 5432 alone give "Server=h;Port=5432", with no leading separator. Port 0 counts as unset.
  std::vector<std::string> items;
  if (!driver.empty()) items.push_back("Driver=" + OdbcValue(driver));
  if (!database.empty()) items.push_back("Database=" + OdbcValue(database));
  if (!host.empty()) items.push_back("Server=" + OdbcValue(host));
  if (port != 0) items.push_back("Port=" + std::to_string(port));
  if (!warehouse.empty()) items.push_back("Warehouse=" + OdbcValue(warehouse));
  if (!role.empty()) items.push_back("Role=" + OdbcValue(role));
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) text += (i > 0 ? ";" : "") + items[i];
  return text;
}

// Unlike the connection string, this one keeps empty items: without user and password it is
// "UID=;PWD=".
std::string GetOdbcCredentialString(const std::string& username, const std::string& password) {
  return "UID=" + OdbcValue(username) + ";PWD=" + OdbcValue(password);
}

std::string BuildCreateOdbcFSIServerQuery(const std::string& server_name, const OdbcFSIConfig& config) {
  // Two layers of quoting apply: OdbcValue has already protected each item within the connection
  // string, and SpacedOption now makes the whole string one SQL literal by doubling its single
  // quotes.
  return "CREATE SERVER " + server_name + " FOREIGN DATA WRAPPER ODBC WITH(" +
         SpacedOption("connection_string", config.GetConnectionString()) + ")";
}

std::string BuildOdbcUserMappingQuery(const std::string& server_name, const OdbcFSIConfig& config, bool masked) {
  // The mask replaces the whole credential string, so the user name is hidden in the log along
  // with the password.
  return "CREATE USER MAPPING FOR PUBLIC SERVER " + server_name + " WITH (" +
         SpacedOption("credential_string", masked ? std::string(kMask) : config.GetCredentialString()) + ")";
}

std::string BuildOdbcWithClauseString(const OdbcFSIConfig& config) {
  // Both options are written even when empty, as ''. A query that contains 'x' is stored as ''x''
  // inside its literal.
  return SpacedOption("sql_select", config.SQLSelect) + "," + SpacedOption("sql_order_by", config.SQLOrderBy) + "," +
         BuildForeignTableRefreshScheduleQueryArguments(config.GetRefreshInfo());
}

std::string BuildOdbcCreateForeignTableQuery(const OdbcFSIConfig& config, const std::string& server_name) {
  // The columns go through the same builder as for file-backed tables, so the descriptor must meet
  // the same conditions: plain names and a type description on each column.
  std::string query = "CREATE FOREIGN TABLE " + config.TableName + " (" +
                      BuildColumnsDefinitionsString(config.GetRowDescriptor()) + ")";
  if (!server_name.empty()) query += " SERVER " + server_name;
  return query + " WITH(" + BuildOdbcWithClauseString(config) + ")";
}

// ---- drops, renames and refreshes ----------------------------------------------------------------------

std::string BuildDropServerQuery(const std::string& server_name) { return "DROP SERVER IF EXISTS " + server_name; }

// With IF EXISTS, dropping a table that is already gone is not an error, so the statement can be
// repeated.
std::string BuildDropForeignTableQuery(const std::string& table_name) {
  return "DROP FOREIGN TABLE IF EXISTS " + table_name;
}

// Both names are written bare, so the new one needs the plain-identifier test as much as the old
// one.
std::string BuildRenameServerQuery(const std::string& server_name, const std::string& new_server_name) {
  return "ALTER SERVER " + server_name + " RENAME TO " + new_server_name;
}

// This renames the table alone. Its server keeps the old name until BuildRenameServerQuery's
// statement has run as well, and until then ServerNameOf(new_table_name) does not give the
// server's name.
std::string BuildRenameForeignTableQuery(const std::string& table_name, const std::string& new_table_name) {
  return "ALTER FOREIGN TABLE " + table_name + " RENAME TO " + new_table_name;
}

std::string BuildRenameColumnQuery(const std::string& table_name, const std::string& column_name,
                                   const std::string& new_column_name) {
  // Each of the three names stands bare in the statement and must be a plain identifier.
  return "ALTER FOREIGN TABLE " + table_name + " RENAME COLUMN " + column_name + " TO " + new_column_name;
}

std::string BuildRefreshForeignTableQuery(const std::string& table_name) {
  return "REFRESH FOREIGN TABLES " + table_name;
}

void ColumnRenameMap::FromJson(const nlohmann::json& j, int depth) {
  wire::JsonReader in(j, kTypeName, depth);
  in.Field<wire::String>("columnName", ColumnName);
  in.Field<wire::String>("newColumnName", NewColumnName);
}

std::string QueryErrorsText(const std::vector<QueryError>& errors) {
  std::string text = "[";
  for (size_t i = 0; i < errors.size(); ++i) {
    // The separating blank belongs to the second and later entries, so no blank trails the list.
    // No errors at all give "[]".
    text += (i > 0 ? " {" : "{") + errors[i].Error + " " + errors[i].Query + "}";
  }
  return text + "]";
}

// ---- column-type detection -----------------------------------------------------------------------------

void DetectColumnTypesConfig::FromJson(const nlohmann::json& j, int depth) {
  // The keys for the login and port are dbUserName, dbPassword and dbPort here, whereas
  // OdbcFSIConfig reads username, password and port, so one body cannot stand in for the other.
  wire::JsonReader in(j, kTypeName, depth);
  in.Field<wire::String>("fileName", FileName);
  in.Field<wire::String>("sourceType", SourceType);
  in.Field<wire::String>("dbUserName", DBUserName);
  in.Field<wire::String>("dbPassword", DBPassword);
  in.Field<wire::String>("driver", Driver);
  in.Field<wire::String>("dbName", DBName);
  in.Field<wire::String>("dbHost", DBHost);
  in.Field<wire::I64>("dbPort", DBPort);
  in.Field<wire::String>("sqlSelect", SQLSelect);
  in.Field<wire::String>("sqlOrderBy", SQLOrderBy);
  in.Field<wire::String>("dataWarehouse", DataWarehouse);
  in.Field<wire::String>("role", Role);
}

// ---- secrets -------------------------------------------------------------------------------------------

std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets) {
  // Works on its own copy of the text. Secrets are taken in list order, each one searched for in
  // what the earlier ones left.
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    // Longer forms first, so that a shorter one does not break them up before they are found.
    const std::string forms[] = {DoubledQuotes(OdbcValue(secret)), OdbcValue(secret), DoubledQuotes(secret), secret};
    // For the secret a'b;c the forms are {a''b;c}, {a'b;c}, a''b;c and a'b;c, which cover the ODBC
    // string inside a literal, the ODBC string itself, a plain literal and the raw value. A secret
    // without quotes, semicolons or braces has four equal forms.
    for (const std::string& form : forms) ReplaceAll(text, form, kMask);
  }
  return text;
}

}  // namespace models
