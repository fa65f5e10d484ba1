// Descriptions of user-defined functions and table functions.

// The type of an argument or a result; the numbers follow this order, not the families of names.
enum TExtArgumentType {
  Int8 = 0,
  Int16 = 1,
  Int32 = 2,
  Int64 = 3,
  Float = 4,
  Double = 5,
  Void = 6,
  PInt8 = 7,
  PInt16 = 8,
  PInt32 = 9,
  PInt64 = 10,
  PFloat = 11,
  PDouble = 12,
  PBool = 13,
  Bool = 14,
  ArrayInt8 = 15,
  ArrayInt16 = 16,
  ArrayInt32 = 17,
  ArrayInt64 = 18,
  ArrayFloat = 19,
  ArrayDouble = 20,
  ArrayBool = 21,
  GeoPoint = 22,
  GeoLineString = 23,
  Cursor = 24,
  GeoPolygon = 25,
  GeoMultiPolygon = 26,
  ColumnInt8 = 27,
  ColumnInt16 = 28,
  ColumnInt32 = 29,
  ColumnInt64 = 30,
  ColumnFloat = 31,
  ColumnDouble = 32,
  ColumnBool = 33,
  TextEncodingNone = 34,
  TextEncodingDict = 35,
  ColumnListInt8 = 36,
  ColumnListInt16 = 37,
  ColumnListInt32 = 38,
  ColumnListInt64 = 39,
  ColumnListFloat = 40,
  ColumnListDouble = 41,
  ColumnListBool = 42,
  ColumnTextEncodingDict = 43,
  ColumnListTextEncodingDict = 44,
  ColumnTimestamp = 45,
  Timestamp = 46,
  ColumnArrayInt8 = 47,
  ColumnArrayInt16 = 48,
  ColumnArrayInt32 = 49,
  ColumnArrayInt64 = 50,
  ColumnArrayFloat = 51,
  ColumnArrayDouble = 52,
  ColumnArrayBool = 53,
  ColumnListArrayInt8 = 54,
  ColumnListArrayInt16 = 55,
  ColumnListArrayInt32 = 56,
  ColumnListArrayInt64 = 57,
  ColumnListArrayFloat = 58,
  ColumnListArrayDouble = 59,
  ColumnListArrayBool = 60,
  GeoMultiLineString = 61,
  ArrayTextEncodingNone = 62,
  ColumnTextEncodingNone = 63,
  ColumnListTextEncodingNone = 64,
  ColumnArrayTextEncodingNone = 65,
  ColumnListArrayTextEncodingNone = 66,
  ArrayTextEncodingDict = 67,
  ColumnArrayTextEncodingDict = 68,
  ColumnListArrayTextEncodingDict = 69,
  GeoMultiPoint = 70
}

// How a table function sizes its output buffer.
enum TOutputBufferSizeType {
  kConstant = 0,
  kUserSpecifiedConstantParameter = 1,
  kUserSpecifiedRowMultiplier = 2,
  kTableFunctionSpecifiedParameter = 3,
  kPreFlightParameter = 4
}

struct TUserDefinedFunction {
  1: string name;
  2: list<TExtArgumentType> argTypes;
  3: TExtArgumentType retType;
}

struct TUserDefinedTableFunction {
  1: string name;
  2: TOutputBufferSizeType sizerType;
  3: i32 sizerArgPos;
  4: list<TExtArgumentType> inputArgTypes;
  5: list<TExtArgumentType> outputArgTypes;
  6: list<TExtArgumentType> sqlArgTypes;
  7: list<map<string, string>> annotations;
}
