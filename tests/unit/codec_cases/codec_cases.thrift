// Records for the unit tests of the encoding rules: a union, a set, a map, binary values, defaults.

enum TCaseColor {
  RED = 0,
  GREEN = 1
}

struct TCaseItem {
  1: i32 number;
}

union TCaseUnion {
  1: i64 count;
  2: string name;
  3: TCaseItem item;
}

struct TCaseSetHolder {
  1: i32 before;
  2: set<i64> sparse_set;
}

struct TCaseContainers {
  1: map<string, list<string>> groups;
  2: binary blob;
  3: list<TCaseItem> items;
  4: map<i32, TCaseItem> by_number;
  5: optional binary optional_blob;
  6: optional list<i32> optional_list;
  7: TCaseColor color = TCaseColor.GREEN;
  8: optional string token (sorvane.secret = "true");
}
