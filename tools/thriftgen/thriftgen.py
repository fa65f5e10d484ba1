#!/usr/bin/python3
"""Emits the C++ service records and client from the XML description that `thrift --gen xml:merge` writes.

Usage: thriftgen.py <description.xml> <output folder>

For every definition file it writes <name>_types.h/.cpp (enumerations, typedefs, records, unions,
exceptions); for the file that declares the service it writes <name>_messages.h/.cpp as well (argument and
result records), <name>_client.h/.cpp (the client with one method per operation, declared in the header and
defined in the source) and <name>_catalog.h/.cpp (every record and every operation by name, for the test
tools). The generated code only lists fields and calls the encoding templates of src/db_thrift_client/wire.h,
where every rule of the encoding lives.
"""
import os
import sys
import xml.etree.ElementTree as ET

NS = "{http://thrift.apache.org/xml/idl}"
CPP_NAMESPACE = "velmar"
CLIENT_NAMESPACE = "db_thrift_client"
SECRET_ANNOTATION = "sorvane.secret"

BASE_TYPES = {
    "bool": ("bool", "wire::Bool"),
    "byte": ("int8_t", "wire::Byte"),
    "i8": ("int8_t", "wire::Byte"),
    "i16": ("int16_t", "wire::I16"),
    "i32": ("int32_t", "wire::I32"),
    "i64": ("int64_t", "wire::I64"),
    "double": ("double", "wire::Double"),
    "string": ("std::string", "wire::String"),
    "binary": ("std::string", "wire::Binary"),
}

# Words that member names write in capitals.
INITIALISMS = {"id": "ID", "json": "JSON", "cpu": "CPU", "url": "URL", "uri": "URI", "uuid": "UUID",
               "http": "HTTP", "https": "HTTPS", "api": "API", "ip": "IP", "xml": "XML", "ttl": "TTL"}
# The one word that operation names write in capitals.
OPERATION_INITIALISMS = {"cpu": "CPU"}

CPP_KEYWORDS = {
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char", "class", "concept",
    "const", "consteval", "constexpr", "continue", "default", "delete", "do", "double", "else", "enum",
    "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int", "long",
    "mutable", "namespace", "new", "noexcept", "not", "nullptr", "operator", "or", "private", "protected",
    "public", "register", "requires", "return", "short", "signed", "sizeof", "static", "struct", "switch",
    "template", "this", "throw", "true", "try", "typedef", "typename", "union", "unsigned", "using",
    "virtual", "void", "volatile", "while", "xor",
}


def camel(name, initialisms):
    """The member name: each word capitalised and underscores dropped, except a trailing one and one before a
    word that begins with a digit or a capital (row_ids_A is RowIds_A)."""
    out = ""
    for p in (p for p in name.split("_") if p):
        if out and (p[0].isdigit() or p[0].isupper()):
            out += "_"
        out += initialisms.get(p.lower(), p[:1].upper() + p[1:])
    return out + ("_" if name.endswith("_") else "")


def member_name(name):
    """A field's member name, as the service names its members: one that starts with "New" or ends with
    "Result" or "Args" ends with an underscore (NewEpoch_, IsFinalSubqueryResult_), so that it never reads as
    a constructor or a message record."""
    member = camel(name, INITIALISMS)
    marked = member.startswith("New") or member.endswith("Result") or member.endswith("Args")
    return member + "_" if marked and not member.endswith("_") else member


def cpp_name(name):
    return name + "_" if name in CPP_KEYWORDS else name


class Type:
    """A declared type: base, enum, struct, list, set, map or typedef (with its target)."""

    def __init__(self, kind, name=None, module=None, elem=None, key=None, value=None, target=None):
        self.kind, self.name, self.module = kind, name, module
        self.elem, self.key, self.value, self.target = elem, key, value, target

    def resolved(self):
        return self.target.resolved() if self.kind == "typedef" else self

    def value_type(self):
        if self.kind == "base":
            return BASE_TYPES[self.name][0]
        if self.kind in ("enum", "struct", "typedef"):
            return self.name
        if self.kind in ("list", "set"):
            return f"std::vector<{self.elem.value_type()}>"
        if self.kind == "map":
            return f"std::map<{self.key.value_type()}, {self.value.value_type()}>"
        raise ValueError(self.kind)

    def codec(self):
        if self.kind == "base":
            return BASE_TYPES[self.name][1]
        if self.kind == "enum":
            return f"wire::Enum<{self.name}>"
        if self.kind == "struct":
            return f"wire::Struct<{self.name}>"
        if self.kind == "typedef":
            return self.target.codec()
        if self.kind == "list":
            return f"wire::List<{self.elem.codec()}>"
        if self.kind == "set":
            return f"wire::Set<{self.elem.codec()}>"
        if self.kind == "map":
            return f"wire::Map<{self.key.codec()}, {self.value.codec()}>"
        raise ValueError(self.kind)

    def is_record(self):
        return self.resolved().kind == "struct"

    def is_container(self):
        return self.resolved().kind in ("list", "set", "map")

    def is_bytes_or_container(self):
        t = self.resolved()
        return t.kind in ("list", "set", "map") or (t.kind == "base" and t.name == "binary")


class Field:
    def __init__(self, fid, name, ftype, requiredness, default, secret):
        self.id, self.name, self.type = fid, name, ftype
        self.requiredness, self.default, self.secret = requiredness, default, secret
        self.member = member_name(name)
        self.cpp = cpp_name(name)
        self.boxed = False  # set where a record would contain itself by value

    @property
    def optional(self):
        return self.requiredness == "optional"

    def storage(self, in_union_or_result):
        """How the field is held: value, holder (may be absent, written always), optional holder, or
        a value whose presence is its difference from the default."""
        if in_union_or_result or (self.optional and self.default is None):
            return "holder_optional"
        if self.optional:
            return "default_optional"
        if self.type.is_record() or self.type.is_container():
            return "holder"
        return "value"


class Record:
    def __init__(self, kind, name, module, fields, print_name=None, type_name=None, wire_name=None):
        self.kind, self.name, self.module, self.fields = kind, name, module, fields
        shown = name + "_" if name.endswith("Result") else name
        self.print_name = print_name or shown
        self.type_name = type_name or f"*{module}.{self.print_name}"
        self.wire_name = wire_name or name
        self.is_message = False  # argument and result records have no comparison

    @property
    def union_like(self):
        return self.kind == "union"


class Model:
    def __init__(self, root):
        self.docs = {}
        for doc in root.iter(NS + "document"):
            self.docs[doc.get("name")] = doc
        self.enums, self.typedefs, self.records, self.order = {}, {}, {}, []
        self.services = []
        # Declarations first, so that types can be resolved in any order.
        for name, doc in self.docs.items():
            for el in doc:
                tag = el.tag[len(NS):]
                if tag == "enum":
                    members = [(m.get("name"), int(m.get("value"))) for m in el.iter(NS + "member")]
                    self.enums[(name, el.get("name"))] = members
                elif tag in ("struct", "union", "exception"):
                    self.records[(name, el.get("name"))] = None
        for name, doc in self.docs.items():
            for el in doc:
                tag = el.tag[len(NS):]
                if tag == "typedef":
                    self.typedefs[(name, el.get("name"))] = Type("typedef", el.get("name"), name,
                                                                 target=self.parse_type(el, name))
        for name, doc in self.docs.items():
            for el in doc:
                tag = el.tag[len(NS):]
                if tag in ("struct", "union", "exception"):
                    fields = [self.parse_field(f, name) for f in el.findall(NS + "field")]
                    self.records[(name, el.get("name"))] = Record(tag, el.get("name"), name, fields)
                elif tag == "service":
                    self.services.append((name, el))

    def parse_type(self, el, doc, prefix=""):
        kind = el.get("type")
        if kind in BASE_TYPES:
            return Type("base", kind)
        if kind in ("list", "set"):
            return Type(kind, elem=self.parse_type(el.find(NS + "elemType"), doc))
        if kind == "map":
            return Type("map", key=self.parse_type(el.find(NS + "keyType"), doc),
                        value=self.parse_type(el.find(NS + "valueType"), doc))
        if kind == "id":
            key = (el.get("type-module") or doc, el.get("type-id"))
            if key in self.typedefs:
                return self.typedefs[key]
            if key in self.enums:
                return Type("enum", key[1], key[0])
            if key in self.records:
                return Type("struct", key[1], key[0])
            if key[0] == doc and key[1] not in self.typedef_names(doc):
                # A typedef declared later in the same file.
                tel = next(t for t in self.docs[doc].findall(NS + "typedef") if t.get("name") == key[1])
                t = Type("typedef", key[1], doc, target=self.parse_type(tel, doc))
                self.typedefs[key] = t
                return t
        raise ValueError(f"unknown type {ET.tostring(el)!r}")

    def typedef_names(self, doc):
        return {k[1] for k in self.typedefs if k[0] == doc}

    def parse_field(self, el, doc):
        default = None
        d = el.find(NS + "default")
        if d is not None and len(d):
            default = (d[0].tag[len(NS):], d[0].text)
        secret = any(a.get("key") == SECRET_ANNOTATION and a.get("value") == "true"
                     for a in el.findall(NS + "annotation"))
        return Field(int(el.get("field-id")), el.get("name"), self.parse_type(el, doc),
                     el.get("required"), default, secret)


# ---- C++ emission ------------------------------------------------------------------------------------

def default_literal(field):
    kind, text = field.default
    t = field.type.resolved()
    if t.kind == "enum":
        return f"static_cast<{t.name}>({int(text)})"
    if t.kind == "base" and t.name == "bool":
        return "true" if int(text) else "false"
    if kind == "string":
        return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'
    return text


def holder_type(field):
    v = field.type.value_type()
    return f"wire::Box<{v}>" if field.boxed else f"std::optional<{v}>"


def member_decl(record, field):
    storage = field.storage(record.union_like or record.kind == "result")
    if storage in ("holder", "holder_optional"):
        return f"  {holder_type(field)} {field.cpp};"
    return f"  {field.type.value_type()} {field.cpp}{{}};"


def accessors(record, field):
    storage = field.storage(record.union_like or record.kind == "result")
    v = field.type.value_type()
    out = []
    if storage == "value":
        out.append(f"  const {v}& Get{field.member}() const {{ return {field.cpp}; }}")
    elif storage == "default_optional":
        out.append(f"  {v} Get{field.member}() const {{ return {field.cpp}; }}")
        out.append(f"  bool IsSet{field.member}() const {{ return {field.cpp} != {default_literal(field)}; }}")
    else:
        if field.type.is_record() or field.type.is_container():
            out.append(f"  const {v}* Get{field.member}() const {{ return {field.cpp} ? &*{field.cpp} : nullptr; }}")
        else:
            fallback = default_literal(field) if field.default else f"{v}{{}}"
            out.append(f"  {v} Get{field.member}() const {{ return {field.cpp} ? *{field.cpp} : {fallback}; }}")
        if not (storage == "holder" and field.type.is_container()):  # plain lists have no presence test
            out.append(f"  bool IsSet{field.member}() const {{ return {field.cpp}.has_value(); }}")
    return out


def declare_record(record):
    lines = []
    base = " : std::exception" if record.kind == "exception" else ""
    lines.append(f"struct {record.name}{base} {{")
    lines.append(f'  static constexpr const char* kTypeName = "{record.type_name}";')
    lines.append(f'  static constexpr const char* kWireName = "{record.wire_name}";')
    if record.union_like:
        lines.append("  static constexpr bool kIsUnion = true;  // an absent one cannot be written either")
    for f in record.fields:
        lines.append(member_decl(record, f))
    lines.append("")
    for f in record.fields:
        lines.extend(accessors(record, f))
    if record.union_like:
        lines.append("  int CountSetFields() const;")
    lines.append("")
    lines.append("  // Sets the declared defaults: called where a record is made in order to be read.")
    in_holder = record.union_like or record.kind == "result"
    defaults = [f"{f.cpp} = {default_literal(f)};" for f in record.fields
                if f.default is not None and f.storage(in_holder) in ("value", "default_optional")]
    lines.append(f"  void SetReadDefaults() {{{' '.join([''] + defaults + [''])}}}")
    lines.append("  void Read(wire::TProtocol& p);")
    lines.append("  void Write(wire::TProtocol& p) const;")
    if not record.is_message:
        lines.append(f"  bool operator==(const {record.name}& other) const;")
    lines.append("  std::string String() const;")
    lines.append("  wire::Json ToJson() const;")
    lines.append("  void FromJson(const wire::JsonIn& j, int depth = 0);")
    if record.kind == "exception":
        lines.append("  std::string Error() const { return String(); }")
        lines.append("  const char* what() const noexcept override;")
        lines.append("")
        lines.append(" private:")
        lines.append("  mutable std::string what_;")
    lines.append("};")
    return lines


def define_record(record):
    n = record.name
    in_holder = record.union_like or record.kind == "result"
    out = []


    if record.union_like:
        count = " + ".join(f"int({f.cpp}.has_value())" for f in record.fields) or "0"
        out.append(f"int {n}::CountSetFields() const {{ return {count}; }}")
        out.append("")

    out.append(f"void {n}::Read(wire::TProtocol& p) {{")
    out.append("  wire::StructReader r(p, kTypeName);")
    out.append("  while (r.Next()) {")
    if record.fields:
        out.append("    switch (r.id) {")
        for f in record.fields:
            out.append(f"      case {f.id}:")
            out.append(f"        r.Read<{f.type.codec()}>({f.cpp});")
            out.append("        break;")
        out.append("      default:")
        out.append("        r.Skip();")
        out.append("    }")
    else:
        out.append("    r.Skip();")
    out.append("    r.EndField();")
    out.append("  }")
    out.append("}")
    out.append("")

    out.append(f"void {n}::Write(wire::TProtocol& p) const {{")
    if record.union_like:
        out.append("  wire::CheckUnionCount(kTypeName, CountSetFields());")
    out.append("  wire::StructWriter w(p, kTypeName, kWireName);")
    for f in sorted(record.fields, key=lambda f: f.id):
        storage = f.storage(in_holder)
        codec = f.type.codec()
        if storage == "holder_optional":
            out.append(f'  w.FieldIfSet<{codec}>("{f.name}", {f.id}, {f.cpp});')
        elif storage == "default_optional":
            out.append(f"  if (IsSet{f.member}()) w.Field<{codec}>(\"{f.name}\", {f.id}, {f.cpp});")
        else:
            out.append(f'  w.Field<{codec}>("{f.name}", {f.id}, {f.cpp});')
    out.append("  w.Finish();")
    out.append("}")
    out.append("")

    if not record.is_message:
        out.append(f"bool {n}::operator==(const {n}& other) const {{")
        out.append("  if (this == &other) return true;")
        terms = []
        for f in sorted(record.fields, key=lambda f: f.id):
            storage = f.storage(in_holder)
            codec = f.type.codec()
            # Containers of plain fields, and byte strings and containers of union members, compare by value
            # with an absent one equal to an empty one; a union's members are compared, not their presence.
            by_value = (storage == "holder" and f.type.is_container()) or \
                (record.union_like and f.type.is_bytes_or_container())
            fn = "EqualContainer" if by_value else "Equal"
            terms.append(f"wire::{fn}<{codec}>({f.cpp}, other.{f.cpp})")
        out.append("  return " + ("\n         && ".join(terms) if terms else "true") + ";")
        out.append("}")
        out.append("")

    out.append(f"std::string {n}::String() const {{")
    out.append(f'  wire::Printer out("{record.print_name}");')
    for f in sorted(record.fields, key=lambda f: f.id):
        if f.secret:
            out.append(f'  out.Secret("{f.member}");')
        else:
            out.append(f'  out.Field<{f.type.codec()}>("{f.member}", {f.cpp});')
    out.append("  return out.Done();")
    out.append("}")
    out.append("")

    out.append(f"wire::Json {n}::ToJson() const {{")
    out.append("  wire::JsonWriter out;")
    for f in sorted(record.fields, key=lambda f: f.id):
        storage = f.storage(in_holder)
        method = "FieldIfSet" if storage == "holder_optional" else "Field"
        out.append(f'  out.{method}<{f.type.codec()}>("{f.name}", {f.cpp});')
    out.append("  return out.Done();")
    out.append("}")
    out.append("")

    out.append(f"void {n}::FromJson(const wire::JsonIn& j, int depth) {{")
    out.append("  wire::JsonReader in(j, kTypeName, depth);")
    for f in sorted(record.fields, key=lambda f: f.id):
        out.append(f'  in.Field<{f.type.codec()}>("{f.name}", {f.cpp});')
    out.append("}")
    out.append("")

    if record.kind == "exception":
        out.append(f"const char* {n}::what() const noexcept {{")
        out.append("  what_ = String();")
        out.append("  return what_.c_str();")
        out.append("}")
        out.append("")
    return out


def order_records(records):
    """Orders records so that each comes after the records it holds by value; a field that would close a
    cycle holds its record through a box instead."""
    by_name = {r.name: r for r in records}
    done, on_stack, order = set(), set(), []

    def visit(r):
        if r.name in done:
            return
        on_stack.add(r.name)
        for f in r.fields:
            t = f.type.resolved()
            if t.kind == "struct" and t.name in by_name:
                if t.name in on_stack:
                    f.boxed = True
                else:
                    visit(by_name[t.name])
        on_stack.discard(r.name)
        done.add(r.name)
        order.append(r)

    for r in records:
        visit(r)
    return order


def emit_enum(name, module, members):
    h = [f"enum class {name} : int64_t {{"]
    h += [f"  {m} = {v}," for m, v in members]
    h.append("};")
    h.append(f"inline std::string_view ToString({name} value) {{ return wire::EnumToString(value); }}")
    h.append(f'// Throws wire::EnumNameError ("not a valid {name} string") for a text that names no value.')
    h.append(f"inline {name} {name}FromString(std::string_view text) {{ return wire::EnumFromString<{name}>(text); }}")
    h.append("")
    info = [f"template <>",
            f"struct EnumInfo<{CPP_NAMESPACE}::{name}> {{",
            f'  static constexpr std::string_view kName = "{name}";',
            f'  static constexpr std::string_view kGoName = "{module}.{name}";',
            f"  static constexpr std::pair<int64_t, std::string_view> kValues[] = {{"]
    info += [f'      {{{v}, "{m}"}},' for m, v in members]
    info += ["  };", "};", ""]
    return h, info


HEADER_BANNER = "// Generated by tools/thriftgen from idl/: do not edit.\n"


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def emit_document(model, doc_name, out_dir):
    doc = model.docs[doc_name]
    includes = [i.get("name") for i in doc.findall(NS + "include")]
    enums = [(k[1], v) for k, v in model.enums.items() if k[0] == doc_name]
    typedefs = [t for k, t in model.typedefs.items() if k[0] == doc_name]
    records = [r for k, r in model.records.items() if k[0] == doc_name]
    records = order_records(records)

    h = ["#pragma once", HEADER_BANNER, '#include "db_thrift_client/wire.h"']
    h += [f'#include "{i}_types.h"' for i in includes]
    h += ["", f"namespace {CPP_NAMESPACE} {{", ""]
    infos = []
    for name, members in enums:
        eh, info = emit_enum(name, doc_name, members)
        h += eh
        infos += info
    if infos:
        h += [f"}}  // namespace {CPP_NAMESPACE}", "", "namespace velmar::wire {", ""] + infos
        h += ["}  // namespace velmar::wire", "", f"namespace {CPP_NAMESPACE} {{", ""]
    for r in records:
        h.append(f"struct {r.name};")
    if records:
        h.append("")
    for t in typedefs:
        h.append(f"using {t.name} = {t.target.value_type()};")
    if typedefs:
        h.append("")
    for r in records:
        h += declare_record(r)
        h.append("")
    h.append(f"}}  // namespace {CPP_NAMESPACE}")

    c = [HEADER_BANNER, f'#include "{doc_name}_types.h"', "", f"namespace {CPP_NAMESPACE} {{", ""]
    for r in records:
        c += define_record(r)
    c.append(f"}}  // namespace {CPP_NAMESPACE}")

    write(os.path.join(out_dir, f"{doc_name}_types.h"), "\n".join(h) + "\n")
    write(os.path.join(out_dir, f"{doc_name}_types.cpp"), "\n".join(c) + "\n")


def message_records(model, doc_name, method):
    op = method.get("name")
    op_camel = camel(op, OPERATION_INITIALISMS)
    args = [model.parse_field(a, doc_name) for a in method.findall(NS + "arg")]
    for a in args:
        a.requiredness = None  # argument fields are always written
    args_rec = Record("struct", f"{op}_args", doc_name, args, print_name=f"Velmar{op_camel}Args")
    ret = method.find(NS + "returns")
    result_fields = []
    if ret.get("type") != "void":
        result_fields.append(Field(0, "success", model.parse_type(ret, doc_name), "optional", None, False))
    for t in method.findall(NS + "throws"):
        result_fields.append(model.parse_field(t, doc_name))
    result_rec = Record("result", f"{op}_result", doc_name, result_fields, print_name=f"Velmar{op_camel}Result")
    for r in (args_rec, result_rec):
        r.is_message = True
    return op, args_rec, result_rec


def client_method(op, args_rec, result_rec, class_name):
    """The method's declaration for the class body and its definition for the source file."""
    success = next((f for f in result_rec.fields if f.id == 0), None)
    if success is None:
        ret = "web::Task<>"
    elif may_be_absent(success.type):
        ret = f"web::Task<std::optional<{qualify(success.type)}>>"
    else:
        ret = f"web::Task<{qualify(success.type)}>"
    params = ", ".join(["CallContext ctx"] + [f"{argument_type(a)} {a.cpp}" for a in args_rec.fields])
    declaration = f"  {ret} {op}({params});"
    lines = [f"{ret} {class_name}::{op}({params}) {{", f"  {CPP_NAMESPACE}::{args_rec.name} args;"]
    for a in args_rec.fields:
        lines.append(f"  args.{a.cpp} = std::move({a.cpp});")
    lines += [f"  {CPP_NAMESPACE}::{result_rec.name} result;",
              "  meta_.clear();",
              f'  co_await c_.Call(ctx, "{op}", args, result);']
    if any(f.id == 1 and f.name == "e" for f in result_rec.fields):
        lines.append("  if (result.e) throw std::move(*result.e);  // looked at before success")
    if success is not None:
        if may_be_absent(success.type):
            lines.append("  co_return std::move(result.success);")
        else:
            lines.append(f"  if (result.success) co_return std::move(*result.success);")
            lines.append(f"  co_return {qualify(success.type)}{{}};")
    lines.append("}")
    return declaration, lines


def may_be_absent(t):
    """A returned record, list or map that the reply may lack: absent differs from empty for the caller."""
    return t.is_record() or t.is_container()


def argument_type(field):
    """Record and union arguments may be absent: an absent record goes as an empty one, an absent union fails."""
    t = qualify(field.type)
    return f"std::optional<{t}>" if field.type.is_record() else t


def qualify(t):
    """The C++ type of a value as seen outside the record namespace."""
    if t.kind == "base":
        return BASE_TYPES[t.name][0]
    if t.kind in ("enum", "struct", "typedef"):
        return f"{CPP_NAMESPACE}::{t.name}"
    if t.kind in ("list", "set"):
        return f"std::vector<{qualify(t.elem)}>"
    return f"std::map<{qualify(t.key)}, {qualify(t.value)}>"


def emit_service(model, doc_name, service, out_dir):
    """The argument and result records in <name>_messages.h/.cpp; the client in <name>_client.h/.cpp, whose
    header declares the methods only, so that including it stays cheap: the coroutine bodies compile once."""
    messages = [message_records(model, doc_name, m) for m in service.findall(NS + "method")]
    mh = ["#pragma once", HEADER_BANNER, f'#include "{doc_name}_types.h"', "", f"namespace {CPP_NAMESPACE} {{", ""]
    mc = [HEADER_BANNER, f'#include "{doc_name}_messages.h"', "", f"namespace {CPP_NAMESPACE} {{", ""]
    for _, args_rec, result_rec in messages:
        for r in (args_rec, result_rec):
            mh += declare_record(r)
            mh.append("")
            mc += define_record(r)
    mh.append(f"}}  // namespace {CPP_NAMESPACE}")
    mc.append(f"}}  // namespace {CPP_NAMESPACE}")

    name = service.get("name")
    class_name = f"{name}Client"
    h = ["#pragma once", HEADER_BANNER, f'#include "{doc_name}_types.h"', '#include "db_thrift_client/thrift_call.h"',
         "", f"namespace {CLIENT_NAMESPACE} {{", "",
         f"// The client of the {name} service: one method per operation. Each sends the call through the",
         "// standard client, throws what the call throws, then the declared exception when the reply carries",
         "// one (before looking at the value), and gives the value or, when the reply carries neither, the",
         "// empty value (an absent record, list or map; 0, false or empty text).",
         f"class {class_name} {{",
         " public:",
         f"  explicit {class_name}(ThriftCaller caller) : c_(std::move(caller)) {{}}",
         "",
         "  ThriftCaller& Client_() { return c_; }",
         "  const ResponseMeta& LastResponseMeta_() const { return meta_; }",
         "  void SetLastResponseMeta_(ResponseMeta meta) { meta_ = std::move(meta); }",
         ""]
    c = [HEADER_BANNER, f'#include "{doc_name}_client.h"', f'#include "{doc_name}_messages.h"', "",
         f"namespace {CLIENT_NAMESPACE} {{", ""]
    for op, args_rec, result_rec in messages:
        declaration, definition = client_method(op, args_rec, result_rec, class_name)
        h.append(declaration)
        c += definition
        c.append("")
    h += ["", " private:", "  ThriftCaller c_;",
          "  ResponseMeta meta_;  // always empty with the binary and JSON protocols",
          "};", "", f"}}  // namespace {CLIENT_NAMESPACE}"]
    c.append(f"}}  // namespace {CLIENT_NAMESPACE}")
    write(os.path.join(out_dir, f"{doc_name}_messages.h"), "\n".join(mh) + "\n")
    write(os.path.join(out_dir, f"{doc_name}_messages.cpp"), "\n".join(mc) + "\n")
    write(os.path.join(out_dir, f"{doc_name}_client.h"), "\n".join(h) + "\n")
    write(os.path.join(out_dir, f"{doc_name}_client.cpp"), "\n".join(c) + "\n")
    emit_catalog(model, doc_name, name, messages, out_dir)


def catalog_argument(field):
    """An argument record's field as the client method takes it."""
    if field.type.is_container():
        return f"std::move(a.{field.cpp}).value_or({qualify(field.type)}{{}})"
    return f"std::move(a.{field.cpp})"


def catalog_caller(op, args_rec, result_rec, client):
    success = next((f for f in result_rec.fields if f.id == 0), None)
    arguments = ", ".join(["ctx"] + [catalog_argument(f) for f in args_rec.fields])
    lines = [f"web::Task<wire::Json> Call_{op}({client}& client, {CLIENT_NAMESPACE}::CallContext ctx, "
             "const wire::JsonIn& arguments) {",
             f"  {CPP_NAMESPACE}::{args_rec.name} a;",
             "  a.FromJson(arguments);"]
    if success is None:
        lines += [f"  co_await client.{op}({arguments});", "  co_return wire::Json(nullptr);"]
    elif may_be_absent(success.type):
        lines += [f"  auto value = co_await client.{op}({arguments});",
                  f"  co_return value ? {success.type.codec()}::ToJson(*value) : wire::Json(nullptr);"]
    else:
        lines += [f"  co_return {success.type.codec()}::ToJson(co_await client.{op}({arguments}));"]
    lines.append("}")
    return lines


def emit_catalog(model, doc_name, service_name, messages, out_dir):
    """Every record and operation by name, for the test tools that handle any of them: the callers are
    compiled once, in <name>_catalog.cpp, so that a tool that needs only the records does not compile them."""
    client = f"{CLIENT_NAMESPACE}::{service_name}Client"
    records = [r.name for r in model.records.values()]
    records += [r.name for _, args_rec, result_rec in messages for r in (args_rec, result_rec)]
    h = ["#pragma once", HEADER_BANNER, f'#include "{doc_name}_client.h"', f'#include "{doc_name}_messages.h"', "",
         "// X(\"name\", type) for every record, union and exception and every argument and result record."]
    h.append(f"#define {doc_name.upper()}_RECORDS(X) \\")
    h += [f'  X("{r}", {CPP_NAMESPACE}::{r}) \\' for r in records]
    h += ["", f"namespace {CPP_NAMESPACE}::catalog {{", "",
          "// Each operation in interface order: it reads its argument record from JSON, calls the client method",
          "// and gives the value in JSON form (null when the operation has none or the reply carried none).",
          f"using Caller = web::Task<wire::Json> (*)({client}&, {CLIENT_NAMESPACE}::CallContext, const wire::JsonIn&);",
          f"extern const std::pair<std::string_view, Caller> kOperations[{len(messages)}];",
          "", f"}}  // namespace {CPP_NAMESPACE}::catalog"]
    c = [HEADER_BANNER, f'#include "{doc_name}_catalog.h"', "", f"namespace {CPP_NAMESPACE}::catalog {{",
         "namespace {", ""]
    for op, args_rec, result_rec in messages:
        c += catalog_caller(op, args_rec, result_rec, client)
        c.append("")
    c += ["}  // namespace", "", f"const std::pair<std::string_view, Caller> kOperations[{len(messages)}] = {{"]
    c += [f'    {{"{op}", &Call_{op}}},' for op, _, _ in messages]
    c += ["};", "", f"}}  // namespace {CPP_NAMESPACE}::catalog"]
    write(os.path.join(out_dir, f"{doc_name}_catalog.h"), "\n".join(h) + "\n")
    write(os.path.join(out_dir, f"{doc_name}_catalog.cpp"), "\n".join(c) + "\n")


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    xml_path, out_dir = argv[1], argv[2]
    os.makedirs(out_dir, exist_ok=True)
    model = Model(ET.parse(xml_path).getroot())
    for doc_name in model.docs:
        emit_document(model, doc_name, out_dir)
    for doc_name, service in model.services:
        emit_service(model, doc_name, service, out_dir)


if __name__ == "__main__":
    main(sys.argv)
