// Completion hints of the SQL editor.

enum TCompletionHintType {
  COLUMN = 0,
  TABLE = 1,
  VIEW = 2,
  SCHEMA = 3,
  CATALOG = 4,
  REPOSITORY = 5,
  FUNCTION = 6,
  KEYWORD = 7
}

struct TCompletionHint {
  1: TCompletionHintType type;
  2: list<string> hints;
  3: string replaced;
}
