"""The stand-in's SQL engine: one SQLite database in memory per database of the stand-in, holding the demo
table. It runs statements and describes its catalogue in the service's column type names (TDatumType); turning
those into Thrift records is the service's job."""
import re
import sqlite3
import time

DEMO_COLUMNS = [("city", "STR"), ("population", "BIGINT"), ("area_km2", "DOUBLE"), ("coastal", "BOOL")]
DEMO_ROWS = [("Lisbon", 545796, 100.05, True), ("Vienna", 1982097, 414.87, False), ("Bergen", 285911, 464.71, True),
             ("Zurich", None, 87.88, False)]
DEMO_TABLE = ("CREATE TABLE demo (city TEXT, population BIGINT, area_km2 DOUBLE, coastal BOOLEAN)",
              "INSERT INTO demo VALUES (?, ?, ?, ?)")

# The database's own statements for connected tables and exports, which SQLite does not have: accepted without
# effect and answered with an empty result, so that the server's own statements work unscripted.
DIALECT_ONLY = re.compile(r"\s*(COPY|SHOW|REFRESH|(CREATE|ALTER|DROP)\s+(SERVER|FOREIGN\s+TABLE|USER\s+MAPPING))\b",
                          re.IGNORECASE)

# SQLite's declared column types to the service's type names, first match wins (in SQLite's own spirit:
# INTEGER holds 64 bits, so it is BIGINT). Anything else (dates are text in SQLite) is decided by the values.
DECLARED_TYPES = [("BOOL", "BOOL"), ("BIGINT", "BIGINT"), ("SMALLINT", "SMALLINT"), ("TINYINT", "TINYINT"),
                  ("INTEGER", "BIGINT"), ("INT", "INT"), ("CHAR", "STR"), ("CLOB", "STR"), ("TEXT", "STR"),
                  ("FLOAT", "FLOAT"), ("REAL", "DOUBLE"), ("DOUB", "DOUBLE"), ("NUMERIC", "DOUBLE"),
                  ("DECIMAL", "DOUBLE")]
WHOLE_NUMBER_TYPES = {"BOOL", "BIGINT", "SMALLINT", "TINYINT", "INT"}
REAL_TYPES = {"FLOAT", "DOUBLE"}

STATEMENT_SECONDS = 10  # a runaway statement (an endless recursive query) is interrupted after this long
PROBE_VIEW = "standin_column_probe"


class SqlError(Exception):
    """A statement that SQLite refused; the text is the engine's own message."""


def type_of_declared(declared):
    declared = (declared or "").upper()
    return next((name for pattern, name in DECLARED_TYPES if pattern in declared), None)


def fits(type_name, value):
    if type_name in WHOLE_NUMBER_TYPES:
        return isinstance(value, int)
    if type_name in REAL_TYPES:
        return isinstance(value, (int, float))
    return True


def type_of_values(values):
    present = [v for v in values if v is not None]
    if present and all(isinstance(v, int) for v in present):
        return "BIGINT"
    if present and all(isinstance(v, (int, float)) for v in present):
        return "DOUBLE"
    return "STR"


def cell(type_name, value):
    """A value as the service carries it for a column of that type: int, float or text (None is a null)."""
    if value is None:
        return None
    if type_name in WHOLE_NUMBER_TYPES:
        return int(value)
    if type_name in REAL_TYPES:
        return float(value)
    return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)


def refuse_files(action, *_):
    """No statement may reach the file system: ATTACH and VACUUM INTO would create files where the SQL says."""
    return sqlite3.SQLITE_DENY if action in (sqlite3.SQLITE_ATTACH, sqlite3.SQLITE_DETACH) else sqlite3.SQLITE_OK


class DemoDatabase:
    """One database: statements run in autocommit, so created tables and inserted rows stay while it lives."""

    def __init__(self):
        # Calls reach it one at a time (the stand-in's lock), from the server's threads.
        self.connection = sqlite3.connect(":memory:", isolation_level=None, check_same_thread=False)
        self.connection.execute(DEMO_TABLE[0])
        self.connection.executemany(DEMO_TABLE[1], DEMO_ROWS)
        self.connection.set_authorizer(refuse_files)
        self.deadline = None
        self.connection.set_progress_handler(self._past_deadline, 10000)

    def _past_deadline(self):
        return self.deadline is not None and time.monotonic() > self.deadline

    def _sql(self, statement, parameters=()):
        self.deadline = time.monotonic() + STATEMENT_SECONDS
        try:
            return self.connection.execute(statement, parameters)
        except (sqlite3.Error, ValueError) as e:  # ValueError: a NUL character in the text
            raise SqlError(str(e)) from None

    def execute(self, query):
        """Runs one statement: (columns as [(name, type name)], rows of cells, query type name)."""
        if DIALECT_ONLY.match(query):
            return [], [], "WRITE"
        cursor = self._sql(query)
        if cursor.description is None:
            kind = "SCHEMA_WRITE" if re.match(r"\s*(CREATE|DROP|ALTER)\b", query, re.IGNORECASE) else "WRITE"
            return [], [], kind
        try:
            rows = cursor.fetchall()
        except sqlite3.Error as e:
            raise SqlError(str(e)) from None
        names = [d[0] for d in cursor.description]
        declared = self._declared_types(query)
        if declared is None or len(declared) != len(names):
            declared = [None] * len(names)
        columns = []
        for i, name in enumerate(names):
            values = [row[i] for row in rows]
            type_name = type_of_declared(declared[i])
            if type_name is None or not all(fits(type_name, v) for v in values if v is not None):
                type_name = type_of_values(values)
            columns.append((name, type_name))
        rows = [tuple(cell(columns[i][1], v) for i, v in enumerate(row)) for row in rows]
        return columns, rows, "READ"

    def validate(self, query):
        """Compiles a statement without running it: its result columns as [(name, type name, nullable)] (a
        column that the query computes is text, as nothing ran to show its values)."""
        if DIALECT_ONLY.match(query):
            return []
        self._sql("EXPLAIN " + query)
        return [(name, type_of_declared(declared) or "STR", True) for name, declared in self._probe(query) or []]

    def _declared_types(self, query):
        probe = self._probe(query)
        return [declared for _, declared in probe] if probe else None

    def _probe(self, query):
        """The result columns of a query as a temporary view sees them (name, declared type), or None for a
        statement that is not a query."""
        try:
            self._sql(f"CREATE TEMP VIEW {PROBE_VIEW} AS {query}")
        except SqlError:
            return None
        try:
            return [(name, declared) for _, name, declared, *_ in
                    self._sql("SELECT * FROM temp.pragma_table_info(?)", (PROBE_VIEW,)).fetchall()]
        finally:
            self._sql(f"DROP VIEW temp.{PROBE_VIEW}")

    def tables(self):
        """The names of the tables and views, in the order they were made."""
        return [name for (name,) in self._sql(
            "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite_%'")]

    def describe(self, name):
        """(columns as [(name, type name, nullable, default text or None)], view text or None), or None when
        there is no such table or view."""
        found = self._sql("SELECT name, type, sql FROM sqlite_master WHERE type IN ('table', 'view') "
                          "AND name = ? COLLATE NOCASE", (name,)).fetchone()
        if found is None:
            return None
        columns = [(column, type_of_declared(declared) or "STR", not not_null, default)
                   for _, column, declared, not_null, default, _ in
                   self._sql("SELECT * FROM pragma_table_info(?)", (found[0],)).fetchall()]
        return columns, found[2] if found[1] == "view" else None
