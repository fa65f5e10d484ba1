#pragma once
// The encoding rules shared by every service record: reading and writing over a Thrift protocol with the
// service's error texts, comparison, the text form and the JSON form. Generated records only list their
// fields and call these templates, so each rule lives here once. Header-only, so that the generated
// records depend on nothing but the Thrift runtime and nlohmann-json.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransport.h>
#include <thrift/transport/TTransportException.h>
#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/text.h"

namespace velmar::wire {

using apache::thrift::TApplicationException;
using apache::thrift::TException;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TTransportException;
using Json = nlohmann::ordered_json;  // written JSON keeps the members in id order
using JsonIn = nlohmann::json;

// A JSON document that does not fit the record it is read into.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that names no value of an enumeration: "not a valid TRole string".
class EnumNameError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Nesting bound of JSON input (the binary and JSON protocols bound theirs through the runtime's limit).
inline constexpr int kMaxJsonDepth = 64;
// Room made in advance for a list is bounded: a header may announce more elements than the bytes hold.
inline constexpr size_t kMaxReserveBytes = 1 << 20;
// The largest element count a container header may announce (the runtime's default message size).
inline constexpr uint32_t kMaxContainerCount = 104857600;

inline void CheckCount(uint32_t count) {
  if (count > kMaxContainerCount) throw TProtocolException(TProtocolException::SIZE_LIMIT, "container too large");
}

// The room to make for `count` elements before reading them. Every element takes at least one byte in either
// protocol, so a count that the message cannot hold gets none (its read fails at the first missing element);
// any other count gets at most kMaxReserveBytes.
template <class Element>
inline size_t RoomFor(TProtocol& p, uint32_t count) {
  try {
    p.getTransport()->checkReadBytesAvailable(static_cast<long>(count));
  } catch (const TTransportException&) {
    return 0;
  }
  return std::min<size_t>(count, kMaxReserveBytes / sizeof(Element) + 1);
}

// An owning, copyable reference for a nested record that contains itself through other records.
template <class T>
class Box {
 public:
  Box() = default;
  Box(const Box& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  T& emplace() {
    p_ = std::make_unique<T>();
    return *p_;
  }
  void reset() { p_.reset(); }
  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

template <class H>
concept Holder = requires(H h) {
  h.has_value();
  h.reset();
  h.emplace();
};

// ---- failures -------------------------------------------------------------------------------------------

// Rethrows the Thrift failure being handled with `prefix` in front of its text, keeping its kind.
[[noreturn, gnu::noinline, gnu::cold]] inline void RethrowWithPrefix(const std::string& prefix) {
  try {
    throw;
  } catch (const TTransportException& e) {
    throw TTransportException(e.getType(), prefix + e.what());
  } catch (const TProtocolException& e) {
    throw TProtocolException(e.getType(), prefix + e.what());
  } catch (const TApplicationException& e) {
    throw TApplicationException(e.getType(), prefix + e.what());
  } catch (const TException& e) {
    throw TException(prefix + e.what());
  }
}

// Runs `step`; a Thrift failure leaves with the text that `prefix()` makes (built only on failure).
template <class Prefix, class Step>
[[gnu::always_inline]] inline void Guard(Prefix&& prefix, Step&& step) {
  try {
    step();
  } catch (const TException&) {
    RethrowWithPrefix(prefix());
  }
}

inline std::string Cat(std::string_view a, std::string_view b = {}, std::string_view c = {}, std::string_view d = {},
                       std::string_view e = {}) {
  std::string s;
  s.reserve(a.size() + b.size() + c.size() + d.size() + e.size());
  s.append(a).append(b).append(c).append(d).append(e);
  return s;
}

// Where a value is written: the record that holds it (qualified type name), the field's name and id.
struct FieldCtx {
  const char* record;
  const char* name;  // "" for an element of a container
  int16_t id;
};

// ---- text helpers ---------------------------------------------------------------------------------------

inline void AppendNumber(std::string& out, double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// A real number in the text form: the shortest digits that read back to the same value, with an exponent
// (1e+06, 1.5e-05) when the decimal exponent is below -4 or at least 6; +Inf, -Inf and NaN.
inline void AppendReal(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view scientific(buf, r.ptr - buf);
  int exponent = 0;
  const std::string_view digits = scientific.substr(scientific.find('e') + 1);
  std::from_chars(digits.data() + (digits[0] == '+'), digits.data() + digits.size(), exponent);
  if (exponent < -4 || exponent >= 6) {
    out += scientific;
    return;
  }
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

template <class I>
inline void AppendInt(std::string& out, I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

using util::Base64Decode;
using util::Base64Encode;

// ---- enumerations ---------------------------------------------------------------------------------------

// Specialised by the generated code for each enumeration: its name and its values with their names.
template <class E>
struct EnumInfo;

template <class E>
inline std::string_view EnumToString(E value) {
  for (const auto& [number, name] : EnumInfo<E>::kValues) {
    if (number == static_cast<int64_t>(value)) return name;
  }
  return "<UNSET>";
}

template <class E>
inline E EnumFromString(std::string_view text) {
  for (const auto& [number, name] : EnumInfo<E>::kValues) {
    if (name == text) return static_cast<E>(number);
  }
  throw EnumNameError(Cat("not a valid ", EnumInfo<E>::kName, " string"));
}

// ---- value codecs ---------------------------------------------------------------------------------------
// Each codec knows one declared type: its wire type, how a value is read (with the text of a failure at
// field `id`), written, compared, printed and put into and taken from JSON.

// The Go-style name of a value sequence, used in the one text that names it.
template <class C>
inline std::string SliceName() {
  return Cat("[]", C::kGoName);
}

// "%T.name (id) field write error: "; an element of a container has an empty name and id 0.
inline std::string ScalarWriteText(const FieldCtx& f) {
  std::string s = Cat(f.record, ".", f.name, " (");
  AppendInt(s, f.id);
  return s + ") field write error: ";
}

template <class Derived>
struct ScalarCodec {
  template <class V>
  static void Preset(V&) {}
  template <class V>
  static void Read(TProtocol& p, V& v, int16_t id) {
    Guard(
        [id] {
          std::string s = "error reading field ";
          AppendInt(s, id);
          return s + ": ";
        },
        [&] { Derived::ReadRaw(p, v); });
  }
  template <class V>
  static void Write(TProtocol& p, const V& v, const FieldCtx& f) {
    Guard([&f] { return ScalarWriteText(f); }, [&] { Derived::WriteRaw(p, v); });
  }
  template <class V>
  static bool Equal(const V& a, const V& b) {
    return a == b;
  }
};

struct Bool : ScalarCodec<Bool> {
  using Value = bool;
  static constexpr TType kType = apache::thrift::protocol::T_BOOL;
  static constexpr std::string_view kGoName = "bool";
  static void ReadRaw(TProtocol& p, bool& v) { p.readBool(v); }
  static void WriteRaw(TProtocol& p, bool v) { p.writeBool(v); }
  static void Print(std::string& out, bool v) { out += v ? "true" : "false"; }
  static Json ToJson(bool v) { return v; }
  static void FromJson(const JsonIn& j, bool& v) {
    if (!j.is_boolean()) throw JsonError("expected a boolean");
    v = j.get<bool>();
  }
  static std::string KeyText(bool v) { return v ? "true" : "false"; }
  static void FromKeyText(const std::string& text, bool& v) {
    if (text != "true" && text != "false") throw JsonError("expected true or false as a key");
    v = text == "true";
  }
};

template <class I, TType kWire, const char* kGo>
struct IntCodec : ScalarCodec<IntCodec<I, kWire, kGo>> {
  using Value = I;
  static constexpr TType kType = kWire;
  static constexpr std::string_view kGoName = kGo;
  static void ReadRaw(TProtocol& p, I& v) {
    if constexpr (std::is_same_v<I, int8_t>) p.readByte(v);
    if constexpr (std::is_same_v<I, int16_t>) p.readI16(v);
    if constexpr (std::is_same_v<I, int32_t>) p.readI32(v);
    if constexpr (std::is_same_v<I, int64_t>) p.readI64(v);
  }
  static void WriteRaw(TProtocol& p, I v) {
    if constexpr (std::is_same_v<I, int8_t>) p.writeByte(v);
    if constexpr (std::is_same_v<I, int16_t>) p.writeI16(v);
    if constexpr (std::is_same_v<I, int32_t>) p.writeI32(v);
    if constexpr (std::is_same_v<I, int64_t>) p.writeI64(v);
  }
  static void Print(std::string& out, I v) { AppendInt(out, v); }
  static Json ToJson(I v) { return v; }
  static void FromJson(const JsonIn& j, I& v) {
    if (j.is_number_integer()) {
      if (j.is_number_unsigned()) {
        uint64_t u = j.get<uint64_t>();
        if (u <= uint64_t(std::numeric_limits<I>::max())) {
          v = I(u);
          return;
        }
      } else {
        int64_t n = j.get<int64_t>();
        if (n >= std::numeric_limits<I>::min() && n <= std::numeric_limits<I>::max()) {
          v = I(n);
          return;
        }
      }
      throw JsonError(Cat("number out of range for ", kGo));
    }
    throw JsonError("expected an integer");
  }
  static std::string KeyText(I v) {
    std::string s;
    AppendInt(s, v);
    return s;
  }
  static void FromKeyText(const std::string& text, I& v) {
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) throw JsonError("expected an integer as a key");
  }
};

inline constexpr char kGoInt8[] = "int8";
inline constexpr char kGoInt16[] = "int16";
inline constexpr char kGoInt32[] = "int32";
inline constexpr char kGoInt64[] = "int64";
using Byte = IntCodec<int8_t, apache::thrift::protocol::T_BYTE, kGoInt8>;
using I16 = IntCodec<int16_t, apache::thrift::protocol::T_I16, kGoInt16>;
using I32 = IntCodec<int32_t, apache::thrift::protocol::T_I32, kGoInt32>;
using I64 = IntCodec<int64_t, apache::thrift::protocol::T_I64, kGoInt64>;

struct Double : ScalarCodec<Double> {
  using Value = double;
  static constexpr TType kType = apache::thrift::protocol::T_DOUBLE;
  static constexpr std::string_view kGoName = "float64";
  static void ReadRaw(TProtocol& p, double& v) { p.readDouble(v); }
  static void WriteRaw(TProtocol& p, double v) { p.writeDouble(v); }
  static void Print(std::string& out, double v) { AppendReal(out, v); }
  static Json ToJson(double v) {
    if (!std::isfinite(v)) throw JsonError("unsupported value: a real number that is not finite has no JSON form");
    return v;
  }
  static void FromJson(const JsonIn& j, double& v) {
    if (!j.is_number()) throw JsonError("expected a number");
    v = j.get<double>();
  }
  static std::string KeyText(double v) {
    std::string s;
    AppendNumber(s, v);
    return s;
  }
  static void FromKeyText(const std::string& text, double& v) {
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) throw JsonError("expected a number as a key");
  }
};

struct String : ScalarCodec<String> {
  using Value = std::string;
  static constexpr TType kType = apache::thrift::protocol::T_STRING;
  static constexpr std::string_view kGoName = "string";
  static void ReadRaw(TProtocol& p, std::string& v) { p.readString(v); }
  static void WriteRaw(TProtocol& p, const std::string& v) { p.writeString(v); }
  static void Print(std::string& out, const std::string& v) { out += v; }
  static Json ToJson(const std::string& v) { return v; }
  static void FromJson(const JsonIn& j, std::string& v) {
    if (!j.is_string()) throw JsonError("expected a string");
    v = j.get<std::string>();
  }
  static std::string KeyText(const std::string& v) { return v; }
  static void FromKeyText(const std::string& text, std::string& v) { v = text; }
};

struct Binary : ScalarCodec<Binary> {
  using Value = std::string;
  static constexpr TType kType = apache::thrift::protocol::T_STRING;
  static constexpr std::string_view kGoName = "[]byte";
  static void ReadRaw(TProtocol& p, std::string& v) { p.readBinary(v); }
  static void WriteRaw(TProtocol& p, const std::string& v) { p.writeBinary(v); }
  static void Print(std::string& out, const std::string& v) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ' ';
      AppendInt(out, int(uint8_t(v[i])));
    }
    out += ']';
  }
  static Json ToJson(const std::string& v) { return Base64Encode(v); }
  static void FromJson(const JsonIn& j, std::string& v) {
    if (!j.is_string()) throw JsonError("expected a Base64 string");
    auto bytes = Base64Decode(j.get_ref<const std::string&>());
    if (!bytes) throw JsonError("illegal Base64 data");
    v = std::move(*bytes);
  }
  static std::string KeyText(const std::string& v) { return Base64Encode(v); }
  static void FromKeyText(const std::string& text, std::string& v) { FromJson(JsonIn(text), v); }
};

template <class E>
struct Enum : ScalarCodec<Enum<E>> {
  using Value = E;
  static constexpr TType kType = apache::thrift::protocol::T_I32;
  static constexpr std::string_view kGoName = EnumInfo<E>::kGoName;
  // On the wire: the value's low 32 bits; read back sign-extended and kept whatever it is.
  static void ReadRaw(TProtocol& p, E& v) {
    int32_t n;
    p.readI32(n);
    v = static_cast<E>(int64_t(n));
  }
  static void WriteRaw(TProtocol& p, E v) { p.writeI32(static_cast<int32_t>(static_cast<int64_t>(v))); }
  static void Print(std::string& out, E v) { out += EnumToString(v); }
  static Json ToJson(E v) { return std::string(EnumToString(v)); }
  static void FromJson(const JsonIn& j, E& v) {
    if (!j.is_string()) throw EnumNameError(Cat("not a valid ", EnumInfo<E>::kName, " string"));
    v = EnumFromString<E>(j.get_ref<const std::string&>());
  }
  static std::string KeyText(E v) { return std::string(EnumToString(v)); }
  static void FromKeyText(const std::string& text, E& v) { v = EnumFromString<E>(text); }
};

// A union is written only with exactly one member present; otherwise nothing at all is written.
inline void CheckUnionCount(const char* type_name, int count) {
  if (count != 1) {
    std::string s = Cat(type_name, " write union: exactly one field must be set (");
    AppendInt(s, count);
    throw TProtocolException(TProtocolException::INVALID_DATA, s + " set).");
  }
}

// Writes an absent record: struct begin, field stop, struct end.
template <class T>
inline void WriteEmptyStruct(TProtocol& p) {
  Guard([] { return Cat(T::kTypeName, " write struct begin error: "); }, [&] { p.writeStructBegin(T::kWireName); });
  Guard([] { return std::string("write field stop error: "); }, [&] { p.writeFieldStop(); });
  Guard([] { return std::string("write struct stop error: "); }, [&] { p.writeStructEnd(); });
}

template <class T>
struct Struct {
  using Value = T;
  static constexpr TType kType = apache::thrift::protocol::T_STRUCT;
  // A record made in order to be read starts from its declared defaults.
  static void Preset(T& v) { v.SetReadDefaults(); }
  static void Read(TProtocol& p, T& v, int16_t) {
    Guard([] { return Cat(T::kTypeName, " error reading struct: "); }, [&] { v.Read(p); });
  }
  static void Write(TProtocol& p, const T& v, const FieldCtx&) {
    Guard([] { return Cat(T::kTypeName, " error writing struct: "); }, [&] { v.Write(p); });
  }
  // An absent record goes as an empty one; an absent union counts no member and cannot be written.
  static void WriteNull(TProtocol& p, const FieldCtx&) {
    Guard([] { return Cat(T::kTypeName, " error writing struct: "); },
          [&] {
            if constexpr (requires { T::kIsUnion; }) CheckUnionCount(T::kTypeName, 0);
            WriteEmptyStruct<T>(p);
          });
  }
  static bool Equal(const T& a, const T& b) { return a == b; }
  static void Print(std::string& out, const T& v) { out += v.String(); }
  static Json ToJson(const T& v) { return v.ToJson(); }
  static void FromJson(const JsonIn& j, T& v, int depth) { v.FromJson(j, depth + 1); }
  static void FromJson(const JsonIn& j, T& v) { v.FromJson(j, 0); }
};

template <class C>
concept NestedJson = requires(const JsonIn& j, typename C::Value& v, int depth) {
  C::FromJson(j, v, depth);
};

template <class C>
inline void ValueFromJson(const JsonIn& j, typename C::Value& v, int depth) {
  if (depth > kMaxJsonDepth) throw JsonError("JSON nested too deeply");
  if constexpr (NestedJson<C>) {
    C::FromJson(j, v, depth);
  } else {
    C::FromJson(j, v);
  }
}

// Elements of a sequence; `kList` tells a list from a set.
template <class E, bool kList>
struct Sequence {
  using Value = std::vector<typename E::Value>;
  static constexpr TType kType = kList ? apache::thrift::protocol::T_LIST : apache::thrift::protocol::T_SET;
  static constexpr const char* kWhat = kList ? "list" : "set";
  static void Preset(Value&) {}
  static void Read(TProtocol& p, Value& v, int16_t) {
    TType announced;  // the element type that the header announces is not checked
    uint32_t count = 0;
    Guard([] { return Cat("error reading ", kWhat, " begin: "); },
          [&] {
            if constexpr (kList) {
              p.readListBegin(announced, count);
            } else {
              p.readSetBegin(announced, count);
            }
            CheckCount(count);
          });
    v.clear();
    v.reserve(RoomFor<typename E::Value>(p, count));
    for (uint32_t i = 0; i < count; ++i) {
      if constexpr (std::is_same_v<typename E::Value, bool>) {  // std::vector<bool> has no element references
        bool element = false;
        E::Read(p, element, 0);
        v.push_back(element);
      } else {
        // Read in place; an element that fails is not kept.
        auto& element = v.emplace_back();
        E::Preset(element);
        try {
          E::Read(p, element, 0);
        } catch (...) {
          v.pop_back();
          throw;
        }
      }
    }
    Guard([] { return Cat("error reading ", kWhat, " end: "); },
          [&] {
            if constexpr (kList) {
              p.readListEnd();
            } else {
              p.readSetEnd();
            }
          });
  }
  static void WriteBegin(TProtocol& p, uint32_t size) {
    Guard([] { return Cat("error writing ", kWhat, " begin: "); },
          [&] {
            if constexpr (kList) {
              p.writeListBegin(E::kType, size);
            } else {
              p.writeSetBegin(E::kType, size);
            }
          });
  }
  static void WriteEnd(TProtocol& p) {
    Guard([] { return Cat("error writing ", kWhat, " end: "); },
          [&] {
            if constexpr (kList) {
              p.writeListEnd();
            } else {
              p.writeSetEnd();
            }
          });
  }
  static void Write(TProtocol& p, const Value& v, const FieldCtx& f) {
    WriteBegin(p, static_cast<uint32_t>(v.size()));
    if constexpr (!kList) CheckUnique(v);
    const FieldCtx element{f.record, "", 0};
    for (const auto& e : v) E::Write(p, e, element);
    WriteEnd(p);
  }
  static void WriteNull(TProtocol& p, const FieldCtx&) {
    WriteBegin(p, 0);
    WriteEnd(p);
  }
  // A set may not hold two equal elements; found before any element is written.
  static void CheckUnique(const Value& v) {
    bool unique = true;
    if constexpr (requires(const typename E::Value& a) { a < a; }) {
      Value sorted = v;
      std::sort(sorted.begin(), sorted.end());
      unique = std::adjacent_find(sorted.begin(), sorted.end(),
                                  [](const auto& a, const auto& b) { return E::Equal(a, b); }) == sorted.end();
    } else {
      for (size_t i = 0; i < v.size() && unique; ++i)
        for (size_t k = i + 1; k < v.size() && unique; ++k) unique = !E::Equal(v[i], v[k]);
    }
    if (!unique) {
      throw TProtocolException(TProtocolException::INVALID_DATA,
                               Cat(SliceName<E>(), " error writing set field: slice is not unique"));
    }
  }
  static bool Equal(const Value& a, const Value& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!E::Equal(a[i], b[i])) return false;
    return true;
  }
  static void Print(std::string& out, const Value& v) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ' ';
      E::Print(out, v[i]);
    }
    out += ']';
  }
  static Json ToJson(const Value& v) {
    Json j = Json::array();
    for (const auto& e : v) j.push_back(E::ToJson(e));
    return j;
  }
  static void FromJson(const JsonIn& j, Value& v, int depth) {
    if (!j.is_array()) throw JsonError("expected an array");
    Value out;
    out.reserve(j.size());
    for (const auto& item : j) {
      typename E::Value e{};
      ValueFromJson<E>(item, e, depth + 1);
      out.push_back(std::move(e));
    }
    v = std::move(out);
  }
};

template <class E>
using List = Sequence<E, true>;
template <class E>
using Set = Sequence<E, false>;

template <class K, class V>
struct Map {
  using Value = std::map<typename K::Value, typename V::Value>;
  static constexpr TType kType = apache::thrift::protocol::T_MAP;
  static void Preset(Value&) {}
  static void Read(TProtocol& p, Value& v, int16_t) {
    TType key_type, value_type;
    uint32_t count = 0;
    Guard([] { return std::string("error reading map begin: "); },
          [&] {
            p.readMapBegin(key_type, value_type, count);
            CheckCount(count);
          });
    v.clear();
    for (uint32_t i = 0; i < count; ++i) {
      typename K::Value key{};
      K::Preset(key);
      K::Read(p, key, 0);
      typename V::Value value{};
      V::Preset(value);
      V::Read(p, value, 0);
      v.insert_or_assign(std::move(key), std::move(value));  // a key that arrives twice keeps its last value
    }
    Guard([] { return std::string("error reading map end: "); }, [&] { p.readMapEnd(); });
  }
  static void WriteBegin(TProtocol& p, uint32_t size) {
    Guard([] { return std::string("error writing map begin: "); }, [&] { p.writeMapBegin(K::kType, V::kType, size); });
  }
  static void WriteEnd(TProtocol& p) {
    Guard([] { return std::string("error writing map end: "); }, [&] { p.writeMapEnd(); });
  }
  static void Write(TProtocol& p, const Value& v, const FieldCtx& f) {
    WriteBegin(p, static_cast<uint32_t>(v.size()));
    const FieldCtx element{f.record, "", 0};
    for (const auto& [key, value] : v) {
      K::Write(p, key, element);
      V::Write(p, value, element);
    }
    WriteEnd(p);
  }
  static void WriteNull(TProtocol& p, const FieldCtx&) {
    WriteBegin(p, 0);
    WriteEnd(p);
  }
  static bool Equal(const Value& a, const Value& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
      auto it = b.find(key);
      if (it == b.end() || !V::Equal(value, it->second)) return false;
    }
    return true;
  }
  static void Print(std::string& out, const Value& v) {
    out += "map[";
    bool first = true;
    for (const auto& [key, value] : v) {
      if (!first) out += ' ';
      first = false;
      K::Print(out, key);
      out += ':';
      V::Print(out, value);
    }
    out += ']';
  }
  static Json ToJson(const Value& v) {
    Json j = Json::object();
    for (const auto& [key, value] : v) j[K::KeyText(key)] = V::ToJson(value);
    return j;
  }
  static void FromJson(const JsonIn& j, Value& v, int depth) {
    if (!j.is_object()) throw JsonError("expected an object");
    Value out;
    for (const auto& [text, item] : j.items()) {
      typename K::Value key{};
      K::FromKeyText(text, key);
      typename V::Value value{};
      ValueFromJson<V>(item, value, depth + 1);
      out.insert_or_assign(std::move(key), std::move(value));
    }
    v = std::move(out);
  }
};

// ---- records --------------------------------------------------------------------------------------------

// The read loop of one record: struct begin, fields until the stop marker, struct end.
class StructReader {
 public:
  [[gnu::always_inline]] StructReader(TProtocol& p, const char* type_name) : p_(p), type_name_(type_name), depth_(p) {
    std::string ignored;
    Guard([this] { return Cat(type_name_, " read error: "); }, [&] { p_.readStructBegin(ignored); });
  }

  // Reads the next field header; false at the stop marker (after reading the struct end).
  [[gnu::always_inline]] bool Next() {
    std::string ignored;
    Guard(
        [this] {
          std::string s = Cat(type_name_, " field ");
          AppendInt(s, id);
          return s + " read error: ";
        },
        [&] { p_.readFieldBegin(ignored, type, id); });
    if (type == apache::thrift::protocol::T_STOP) {
      Guard([this] { return Cat(type_name_, " read struct end error: "); }, [&] { p_.readStructEnd(); });
      return false;
    }
    return true;
  }
  void EndField() { p_.readFieldEnd(); }
  void Skip() { p_.skip(type); }

  // A field that always holds a value.
  template <class C>
  void Read(typename C::Value& v) {
    if (type != C::kType) return Skip();
    C::Read(p_, v, id);
  }
  // A field that may be absent: a record or list is stored first and then read; a base value becomes
  // present only once it has been read whole.
  template <class C, Holder H>
  void Read(H& holder) {
    if (type != C::kType) return Skip();
    if constexpr (std::is_base_of_v<ScalarCodec<C>, C>) {
      typename C::Value v{};
      C::Read(p_, v, id);
      holder.emplace() = std::move(v);
    } else {
      auto& v = holder.emplace();
      C::Preset(v);
      C::Read(p_, v, id);
    }
  }

  TType type = apache::thrift::protocol::T_STOP;
  int16_t id = 0;

 private:
  TProtocol& p_;
  const char* type_name_;
  apache::thrift::protocol::TInputRecursionTracker depth_;  // the runtime's nesting limit
};

// The write sequence of one record: struct begin, the fields in id order, field stop and struct end.
class StructWriter {
 public:
  [[gnu::always_inline]] StructWriter(TProtocol& p, const char* type_name, const char* wire_name)
      : p_(p), type_name_(type_name), depth_(p) {
    Guard([this] { return Cat(type_name_, " write struct begin error: "); }, [&] { p_.writeStructBegin(wire_name); });
  }

  // A field that is always written; an absent record or container goes as an empty one.
  template <class C>
  [[gnu::always_inline]] void Field(const char* name, int16_t id, const typename C::Value& v) {
    Write<C>(name, id, [&] {
      if constexpr (kScalar<C>) {
        C::WriteRaw(p_, v);
      } else {
        C::Write(p_, v, FieldCtx{type_name_, name, id});
      }
    });
  }
  template <class C, Holder H>
  [[gnu::always_inline]] void Field(const char* name, int16_t id, const H& holder) {
    if (holder) return Field<C>(name, id, *holder);
    Write<C>(name, id, [&] { C::WriteNull(p_, FieldCtx{type_name_, name, id}); });
  }
  // A field that is written only when present.
  template <class C, Holder H>
  [[gnu::always_inline]] void FieldIfSet(const char* name, int16_t id, const H& holder) {
    if (holder) Field<C>(name, id, *holder);
  }

  [[gnu::always_inline]] void Finish() {
    bool stopped = false;
    try {
      p_.writeFieldStop();
      stopped = true;
      p_.writeStructEnd();
    } catch (const TException&) {
      RethrowWithPrefix(stopped ? "write struct stop error: " : "write field stop error: ");
    }
  }

 private:
  template <class C>
  static constexpr bool kScalar = std::is_base_of_v<ScalarCodec<C>, C>;

  // Field header, value, field end, in one guarded block: the failure text names the step that failed.
  template <class C, class Value>
  [[gnu::always_inline]] void Write(const char* name, int16_t id, Value&& value) {
    enum { kBegin, kValue, kEnd } step = kBegin;
    try {
      p_.writeFieldBegin(name, C::kType, id);
      step = kValue;
      value();
      step = kEnd;
      p_.writeFieldEnd();
    } catch (const TException&) {
      const FieldCtx f{type_name_, name, id};
      if (step == kBegin) RethrowWithPrefix(FieldText(f, " write field begin error "));
      if (step == kEnd) RethrowWithPrefix(FieldText(f, " write field end error "));
      if constexpr (kScalar<C>) RethrowWithPrefix(ScalarWriteText(f));
      throw;  // records and containers name their own failures
    }
  }
  static std::string FieldText(const FieldCtx& f, std::string_view what) {
    std::string s = Cat(f.record, what);
    AppendInt(s, f.id);
    return Cat(s, ":", f.name, ": ");
  }

  TProtocol& p_;
  const char* type_name_;
  apache::thrift::protocol::TOutputRecursionTracker depth_;
};

// Comparison of fields.
template <class C>
inline bool Equal(const typename C::Value& a, const typename C::Value& b) {
  return C::Equal(a, b);
}
// A record or optional value: both absent, or both present and equal.
template <class C, Holder H>
inline bool Equal(const H& a, const H& b) {
  if (!a || !b) return !a && !b;
  return C::Equal(*a, *b);
}
// A container of a plain field, or a byte string or container of a union: an absent one equals an empty one.
template <class C, Holder H>
inline bool EqualContainer(const H& a, const H& b) {
  static const typename C::Value kEmpty{};
  return C::Equal(a ? *a : kEmpty, b ? *b : kEmpty);
}

template <class C>
inline constexpr bool kShownEmptyWhenAbsent =
    std::is_same_v<C, Binary> || C::kType == apache::thrift::protocol::T_LIST ||
    C::kType == apache::thrift::protocol::T_SET || C::kType == apache::thrift::protocol::T_MAP;

// The text form: "Name({Member:value Member:value})".
class Printer {
 public:
  explicit Printer(std::string_view type_name) : out_(Cat(type_name, "({")) {}
  template <class C>
  void Field(std::string_view member, const typename C::Value& v) {
    Name(member);
    C::Print(out_, v);
  }
  // An absent record or optional value shows as <nil>; an absent container or byte string as an empty one.
  template <class C, Holder H>
  void Field(std::string_view member, const H& holder) {
    Name(member);
    if (holder) {
      C::Print(out_, *holder);
    } else if constexpr (kShownEmptyWhenAbsent<C>) {
      C::Print(out_, typename C::Value{});
    } else {
      out_ += "<nil>";
    }
  }
  // A password or token is never shown.
  void Secret(std::string_view member) {
    Name(member);
    out_ += "<redacted>";
  }
  std::string Done() { return std::move(out_) + "})"; }

 private:
  void Name(std::string_view member) {
    if (!first_) out_ += ' ';
    first_ = false;
    out_.append(member).append(":");
  }
  std::string out_;
  bool first_ = true;
};

// The JSON form, members in id order under their wire names.
class JsonWriter {
 public:
  template <class C>
  void Field(const char* key, const typename C::Value& v) {
    j_[key] = C::ToJson(v);
  }
  // An always-present record or container: null when absent.
  template <class C, Holder H>
  void Field(const char* key, const H& holder) {
    j_[key] = holder ? C::ToJson(*holder) : Json(nullptr);
  }
  // Optional members, union members and result fields are left out when absent (a container or
  // binary also when empty).
  template <class C, Holder H>
  void FieldIfSet(const char* key, const H& holder) {
    if (!holder) return;
    if constexpr (requires { holder->empty(); }) {
      if (holder->empty() && (C::kType != apache::thrift::protocol::T_STRING || std::is_same_v<C, Binary>)) return;
    }
    j_[key] = C::ToJson(*holder);
  }
  Json Done() { return std::move(j_); }

 private:
  Json j_ = Json::object();
};

// Reads members by wire name: exact match first, then without regard to case; unknown keys are ignored.
class JsonReader {
 public:
  JsonReader(const JsonIn& j, const char* type_name, int depth) : j_(j), type_name_(type_name), depth_(depth) {
    if (depth > kMaxJsonDepth) throw JsonError("JSON nested too deeply");
    if (!j.is_object()) throw JsonError(Cat("cannot read ", type_name + 1, ": expected an object"));
  }
  // A base value: null or a missing key leaves it as it was.
  template <class C>
  void Field(const char* key, typename C::Value& v) {
    const JsonIn* item = Find(key);
    if (!item || item->is_null()) return;
    Convert<C>(key, *item, v);
  }
  // A record, container or optional value: null makes it absent.
  template <class C, Holder H>
  void Field(const char* key, H& holder) {
    const JsonIn* item = Find(key);
    if (!item) return;
    if (item->is_null()) return holder.reset();
    typename C::Value v{};
    Convert<C>(key, *item, v);
    holder.emplace() = std::move(v);
  }

 private:
  template <class C>
  void Convert(const char* key, const JsonIn& item, typename C::Value& v) {
    try {
      ValueFromJson<C>(item, v, depth_);
    } catch (const JsonError& e) {
      if (std::string_view(e.what()).starts_with("cannot read ")) throw;
      throw JsonError(Cat("cannot read ", key, " of ", type_name_ + 1, ": ") + e.what());
    }
  }
  const JsonIn* Find(std::string_view key) const {
    auto it = j_.find(key);
    if (it != j_.end()) return &*it;
    for (auto i = j_.begin(); i != j_.end(); ++i) {
      const std::string& name = i.key();
      if (name.size() == key.size() && std::equal(name.begin(), name.end(), key.begin(), [](char a, char b) {
            return util::AsciiLower(a) == util::AsciiLower(b);
          }))
        return &*i;
    }
    return nullptr;
  }
  const JsonIn& j_;
  const char* type_name_;
  int depth_;
};

}  // namespace velmar::wire
