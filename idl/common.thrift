// Column types shared by every definition file of the database service.

enum TDeviceType {
  CPU = 0,
  GPU = 1
}

enum TDatumType {
  SMALLINT = 0,
  INT = 1,
  BIGINT = 2,
  FLOAT = 3,
  DECIMAL = 4,
  DOUBLE = 5,
  STR = 6,
  TIME = 7,
  TIMESTAMP = 8,
  DATE = 9,
  BOOL = 10,
  INTERVAL_DAY_TIME = 11,
  INTERVAL_YEAR_MONTH = 12,
  POINT = 13,
  LINESTRING = 14,
  POLYGON = 15,
  MULTIPOLYGON = 16,
  TINYINT = 17,
  GEOMETRY = 18,
  GEOGRAPHY = 19,
  MULTILINESTRING = 20,
  MULTIPOINT = 21
}

enum TEncodingType {
  NONE = 0,
  FIXED = 1,
  RL = 2,
  DIFF = 3,
  DICT = 4,
  SPARSE = 5,
  GEOINT = 6,
  DATE_IN_DAYS = 7,
  ARRAY = 8,
  ARRAY_DICT = 9
}

struct TTypeInfo {
  1: TDatumType type;
  2: bool nullable;
  3: bool is_array;
  4: TEncodingType encoding;
  5: i32 precision;
  6: i32 scale;
  7: i32 comp_param;
  // -1 means unset: the field is then left off the wire.
  8: optional i32 size = -1;
}
