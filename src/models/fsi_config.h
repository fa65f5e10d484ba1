#pragma once
// Connected-table records and the text of their statements: the JSON bodies of
// the create, column-rename and detection endpoints, and pure builders of every statement those endpoints
// send. Names inside statements must have passed the plain-identifier test (connected_table_text.h) first.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmar_types.h"

namespace models {

using AWSRegion = std::string;
using S3AccessType = std::string;

// The foreign server of a connected table: the table name followed by "_server".
std::string ServerNameOf(const std::string& table_name);

// ---- file-backed connected tables -------------------------------------------------------------------------------

// The file-backed records: the members they share, and what the shared statement builders read of them.
// A server-file record has no bucket, region, access type, keys or user mapping.
class FSIConfig {
 public:
  std::string TableName;
  std::optional<velmar::TRowDescriptor> RowDescriptor;
  std::optional<velmar::TCopyParams> CopyParams;
  std::optional<velmar::TTableRefreshInfo> RefreshInfo;

  virtual ~FSIConfig() = default;
  std::string BuildCreateForeignTableQuery(const std::string& server_name) const;
  virtual std::string BuildCreateTableWithClause() const = 0;
  std::string GetTableName() const { return TableName; }
  velmar::TCopyParams GetCopyParams() const { return CopyParams.value_or(velmar::TCopyParams{}); }
  velmar::TTableRefreshInfo GetRefreshInfo() const { return RefreshInfo.value_or(velmar::TTableRefreshInfo{}); }
  velmar::TRowDescriptor GetRowDescriptor() const { return RowDescriptor.value_or(velmar::TRowDescriptor{}); }
  virtual std::string GetAccessID() const { return ""; }
  virtual S3AccessType GetAccessType() const { return ""; }
  virtual std::string GetSecretKey() const { return ""; }
  // The bucket and region of the server's options: empty for a server of local files.
  virtual std::string GetBucket() const { return ""; }
  virtual AWSRegion GetAwsRegion() const { return ""; }
  // Whether the create endpoint makes a user mapping for this record.
  virtual bool WantsUserMapping() const { return false; }

 protected:
  void ReadSharedMembers(velmar::wire::JsonReader& in);
};

// Body of POST /tables/create/connect/s3.
class S3FSIConfig : public FSIConfig {
 public:
  static constexpr const char* kTypeName = "*models.S3FSIConfig";
  std::string Bucket;
  std::string BasePath;
  AWSRegion AwsRegion;
  S3AccessType AccessType;
  bool IsParquet = false;
  std::string AccessID;
  std::string SecretKey;

  std::string BuildCreateTableWithClause() const override;
  std::string GetAccessID() const override { return AccessID; }
  S3AccessType GetAccessType() const override { return AccessType; }
  std::string GetSecretKey() const override { return SecretKey; }
  std::string GetBucket() const override { return Bucket; }
  AWSRegion GetAwsRegion() const override { return AwsRegion; }
  // Access type exactly "S3_SELECT", or both keys given.
  bool WantsUserMapping() const override;
  bool GetIsParquet() const { return IsParquet; }

  void FromJson(const nlohmann::json& j, int depth = 0);
};

// Body of POST /tables/create/connect/server-file.
class ServerFileConfig : public FSIConfig {
 public:
  static constexpr const char* kTypeName = "*models.ServerFileConfig";
  std::string Path;

  std::string BuildCreateTableWithClause() const override;
  void FromJson(const nlohmann::json& j, int depth = 0);
};

// The server options, with their leading blank: " WITH (storage_type='AWS_S3',s3_bucket='b',aws_region='r')".
std::string BuildS3CreateServerWithClause(const std::string& bucket, const AWSRegion& region);
// CREATE SERVER <server> FOREIGN DATA WRAPPER <PARQUET_FILE|DELIMITED_FILE> WITH (<options>)
std::string BuildCreateS3FSIServerQuery(const std::string& server_name, velmar::TSourceType source_type,
                                        const std::string& bucket, const AWSRegion& region);
// CREATE USER MAPPING FOR PUBLIC SERVER <server> WITH (s3_access_key = 'a', s3_secret_key = 's'); `masked`
// writes asterisks in place of both values (the form that is logged).
std::string BuildS3UserMappingQuery(const std::string& server_name, const std::string& access_id,
                                    const std::string& secret_key, bool masked = false);
// file_path='p'[,delimiter='d'],<refresh options>[,S3_ACCESS_TYPE='t']
std::string BuildWithClauseString(const FSIConfig& config, const std::string& file_path);
// The delimiter as written into its literal: a lone tab as the two characters \t, a lone newline as \n.
std::string DelimiterText(const std::string& delimiter);
// The names the CREATE FOREIGN TABLE statement holds, and that each column carries its type description:
// the first refusal, or nothing.
std::optional<std::string> ForeignTableRefusal(const std::string& table_name, const std::string& server_name,
                                               const velmar::TRowDescriptor& row_descriptor);

// ---- ODBC connected tables --------------------------------------------------------------------------------------

// Body of POST /tables/create/connect/odbc.
class OdbcFSIConfig {
 public:
  static constexpr const char* kTypeName = "*models.OdbcFSIConfig";
  std::string TableName;
  std::string Driver;
  std::string DBName;
  std::string DBHost;
  int64_t Port = 0;
  std::string SQLSelect;
  std::string SQLOrderBy;
  std::string Username;
  std::string Password;
  std::optional<velmar::TRowDescriptor> RowDescriptor;
  std::optional<velmar::TTableRefreshInfo> RefreshInfo;
  std::string DataWarehouse;
  std::string Role;

  std::string GetConnectionString() const;
  std::string GetDBHost() const { return DBHost; }
  std::string GetDBName() const { return DBName; }
  std::string GetDriver() const { return Driver; }
  std::string GetSQLSelect() const { return SQLSelect; }
  std::string GetTableName() const { return TableName; }
  int64_t GetPort() const { return Port; }
  velmar::TTableRefreshInfo GetRefreshInfo() const { return RefreshInfo.value_or(velmar::TTableRefreshInfo{}); }
  velmar::TRowDescriptor GetRowDescriptor() const { return RowDescriptor.value_or(velmar::TRowDescriptor{}); }
  // The credential string: UID=<user>;PWD=<password>.
  std::string GetCredentialString() const;

  void FromJson(const nlohmann::json& j, int depth = 0);
};

// An ODBC attribute value as written after "key=": brace-quoted (with "}" doubled) when it holds ";", "{" or
// "}", so that it cannot end its item or start another; a value that is one brace-quoted value already (the
// usual "{ODBC Driver 18}") and any other value unchanged.
std::string OdbcValue(const std::string& value);
// Driver=..;Database=..;Server=..;Port=..;Warehouse=..;Role=.. with only the non-empty (non-zero) items.
std::string GetOdbcConnectionString(const std::string& driver, const std::string& database, const std::string& host,
                                    int64_t port, const std::string& warehouse, const std::string& role);
std::string GetOdbcCredentialString(const std::string& username, const std::string& password);
// CREATE SERVER <server> FOREIGN DATA WRAPPER ODBC WITH(connection_string = '...')
std::string BuildCreateOdbcFSIServerQuery(const std::string& server_name, const OdbcFSIConfig& config);
// CREATE USER MAPPING FOR PUBLIC SERVER <server> WITH (credential_string = '...'), masked for the log.
std::string BuildOdbcUserMappingQuery(const std::string& server_name, const OdbcFSIConfig& config, bool masked = false);
// sql_select = '..',sql_order_by = '..',<refresh options>
std::string BuildOdbcWithClauseString(const OdbcFSIConfig& config);
std::string BuildOdbcCreateForeignTableQuery(const OdbcFSIConfig& config, const std::string& server_name);

// ---- drops, renames and refreshes -------------------------------------------------------------------------------

std::string BuildDropServerQuery(const std::string& server_name);       // DROP SERVER IF EXISTS <server>
std::string BuildDropForeignTableQuery(const std::string& table_name);  // DROP FOREIGN TABLE IF EXISTS <table>
std::string BuildRenameServerQuery(const std::string& server_name, const std::string& new_server_name);
std::string BuildRenameForeignTableQuery(const std::string& table_name, const std::string& new_table_name);
std::string BuildRenameColumnQuery(const std::string& table_name, const std::string& column_name,
                                   const std::string& new_column_name);
std::string BuildRefreshForeignTableQuery(const std::string& table_name);  // REFRESH FOREIGN TABLES <table>

// One element of the column-rename body.
struct ColumnRenameMap {
  static constexpr const char* kTypeName = "*models.ColumnRenameMap";
  std::string ColumnName;
  std::string NewColumnName;
  void FromJson(const nlohmann::json& j, int depth = 0);
};

// One failed statement of a column-rename batch: the failure's text and the statement.
struct QueryError {
  std::string Error;
  std::string Query;
};
// [{E1 S1} {E2 S2}]
std::string QueryErrorsText(const std::vector<QueryError>& errors);

// ---- column-type detection --------------------------------------------------------------------------------------

// Body of POST /tables/detect-column-types.
struct DetectColumnTypesConfig {
  static constexpr const char* kTypeName = "*models.DetectColumnTypesConfig";
  std::string FileName;
  std::string SourceType;
  std::string DBUserName;
  std::string DBPassword;
  std::string Driver;
  std::string DBName;
  std::string DBHost;
  int64_t DBPort = 0;
  std::string SQLSelect;
  std::string SQLOrderBy;
  std::string DataWarehouse;
  std::string Role;
  void FromJson(const nlohmann::json& j, int depth = 0);
};

// ---- secrets ----------------------------------------------------------------------------------------------------

// `text` with every occurrence of each non-empty secret replaced by asterisks, also in the forms it takes
// inside a statement (single quotes doubled) and inside an ODBC string (brace-quoted).
std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets);
inline constexpr std::string_view kMask = "********";

}  // namespace models
