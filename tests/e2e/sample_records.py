"""Records of the generated Python code with every field set to a distinctive non-zero value.

The shape comes from each class's thrift_spec. Two facts that thrift_spec does not carry, which i32 fields are
enumerations and which records are unions, come from the definition files themselves (the Thrift compiler's XML
description of idl/). Values:
  booleans true; integers alternately negative and positive, far from zero, each one different; doubles that
  have no exact decimal form; texts named after their field, every third one with non-ASCII characters (one of
  them outside the Basic Multilingual Plane); binaries whose Base64 form needs padding; enumerations a declared
  non-zero value (0 for one that has no other); lists two base values or one record; maps one entry at every
  level (so that their order cannot matter); unions exactly one member; records nested inside themselves (TDatum,
  TColumn) one level deep, the lists that would nest them further left empty.
"""
import itertools
import os
import shutil
import subprocess
import tempfile
import xml.etree.ElementTree as ET

from standin import IDL_DIR
from thrift.Thrift import TType

NS = "{http://thrift.apache.org/xml/idl}"
NON_ASCII = " \u00fc\u20ac\U0001f600"
SELF_NESTING = 2  # how often one record class may appear on the path from the outermost record


class Idl:
    """What the definition files say beyond thrift_spec: enumeration fields, unions, argument types."""

    def __init__(self, idl_dir=IDL_DIR):
        out_dir = tempfile.mkdtemp(prefix="sorvane-idl-")
        try:
            subprocess.run(["thrift", "--gen", "xml:merge", "-out", out_dir, os.path.join(idl_dir, "velmar.thrift")],
                           check=True)
            root = ET.parse(os.path.join(out_dir, "velmar.xml")).getroot()
        finally:
            shutil.rmtree(out_dir, ignore_errors=True)
        self.enums, self.typedefs, self.unions, self.fields = {}, {}, set(), {}
        for document in root.iter(NS + "document"):
            module = document.get("name")
            for enum in document.iter(NS + "enum"):
                self.enums[(module, enum.get("name"))] = sorted(
                    int(m.get("value")) for m in enum.iter(NS + "member") if int(m.get("value")) != 0)
            for typedef in document.iter(NS + "typedef"):
                self.typedefs[(module, typedef.get("name"))] = typedef
            for kind in ("struct", "union", "exception"):
                for record in document.iter(NS + kind):
                    if kind == "union":
                        self.unions.add(record.get("name"))
                    for field in record.iter(NS + "field"):
                        self.fields[(record.get("name"), field.get("name"))] = field
            for method in document.iter(NS + "method"):
                name = method.get("name")
                for arg in method.iter(NS + "arg"):
                    self.fields[(f"{name}_args", arg.get("name"))] = arg
                for returns in method.iter(NS + "returns"):
                    self.fields[(f"{name}_result", "success")] = returns

    def _references(self, element):
        """The (module, name) of every named type in a declared type, typedefs followed."""
        for node in element.iter():
            if node.get("type") == "id":
                ref = (node.get("type-module"), node.get("type-id"))
                yield ref
                if ref in self.typedefs:
                    yield from self._references(self.typedefs[ref])

    def enum_values(self, record, field):
        """The declared non-zero values of the enumeration in the field's type, or None."""
        element = self.fields.get((record, field))
        if element is not None:
            for ref in self._references(element):
                if ref in self.enums:
                    return self.enums[ref]
        return None

    def is_union(self, record):
        return record in self.unions

    def declared_type(self, record, field):
        """The declared type's name as written (a typedef's own name, not its base), or None for a base type."""
        element = self.fields.get((record, field))
        return None if element is None or element.get("type") != "id" else element.get("type-id")


_idl = None


def idl():
    global _idl
    if _idl is None:
        _idl = Idl()
    return _idl


class _Filler:
    def __init__(self):
        self.counter = itertools.count(1)
        self.turns = {}  # enumeration values -> how many fields took one, so that neighbours differ

    def record(self, cls, path=()):
        path = path + (cls,)
        specs = [s for s in cls.thrift_spec if s is not None]
        if idl().is_union(cls.__name__) and specs:
            specs = [specs[next(self.counter) % len(specs)]]
        values = {}
        for _, ttype, name, args, _ in specs:
            values[name] = self.value(ttype, args, cls.__name__, name, path)
        return cls(**values)

    def value(self, ttype, args, record, field, path):
        n = next(self.counter)
        sign = -1 if n % 2 else 1
        if ttype == TType.BOOL:
            return True
        if ttype == TType.BYTE:
            return sign * (100 + n % 27)
        if ttype == TType.I16:
            return sign * (20000 + n)
        if ttype == TType.I32:
            enum = idl().enum_values(record, field)
            if enum is None:
                return sign * (2 ** 30 + n)
            if not enum:
                return 0  # an enumeration whose one value is 0
            turn = self.turns[tuple(enum)] = self.turns.get(tuple(enum), 0) + 1
            return enum[-turn % len(enum)]  # the last declared value first
        if ttype == TType.I64:
            return sign * (2 ** 62 + n)
        if ttype == TType.DOUBLE:
            return sign * (n + 0.1) / 3
        if ttype == TType.STRING:
            if args == "BINARY":
                return bytes([0xFF, 0x00, 0x80, n % 256]) + b"bin"  # 7 bytes: Base64 ends with "=="
            return f"{field}-{n}" + (NON_ASCII if n % 3 == 0 else "")
        if ttype == TType.STRUCT:
            return self.record(args[0], path)
        if ttype in (TType.LIST, TType.SET):
            element_type, element_args = args[0], args[1]
            if element_type == TType.STRUCT:
                too_deep = path.count(element_args[0]) >= SELF_NESTING
                items = [] if too_deep else [self.record(element_args[0], path)]
            else:
                items = [self.value(element_type, element_args, record, field, path) for _ in range(2)]
            return set(items) if ttype == TType.SET else items
        if ttype == TType.MAP:
            key_type, key_args, value_type, value_args = args[:4]
            return {self.value(key_type, key_args, record, field, path):
                    self.value(value_type, value_args, record, field, path)}
        raise ValueError(f"no sample for Thrift type {ttype} of {record}.{field}")


def sample(cls):
    """An instance of `cls` (a record, union, exception, argument or result class of the generated code) with
    every field set. The same class always gives the same values."""
    return _Filler().record(cls)


def sample_value(result_cls):
    """A value for the `success` field of a result class (None for an operation that returns nothing)."""
    specs = [s for s in result_cls.thrift_spec or () if s is not None and s[2] == "success"]
    if not specs:
        return None
    _, ttype, name, args, _ = specs[0]
    return _Filler().value(ttype, args, result_cls.__name__, name, (result_cls,))
