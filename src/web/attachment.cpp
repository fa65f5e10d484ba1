#include "web/attachment.h"

#include <cstdint>
#include <memory>

namespace web {
namespace {

void AppendHexEscape(std::string& out, const char* prefix, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

// The length of the UTF-8 sequence starting at `text[i]`, or 0 when the bytes there are not one.
size_t Utf8Length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 && lead < 0xe0 ? 2 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k)
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
  if (length == 3 && ((lead == 0xe0 && byte(i + 1) < 0xa0) || (lead == 0xed && byte(i + 1) >= 0xa0))) return 0;
  if (length == 4 && ((lead == 0xf0 && byte(i + 1) < 0x90) || (lead == 0xf4 && byte(i + 1) >= 0x90))) return 0;
  return length;
}

}  // namespace

std::string AttachmentDisposition(std::string_view name) {
  std::string out = "attachment; filename=\"";
  for (size_t i = 0; i < name.size();) {
    const uint8_t c = static_cast<uint8_t>(name[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            AppendHexEscape(out, "\\x", c, 2);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const size_t length = Utf8Length(name, i);
    if (length == 0) {  // not UTF-8: the byte itself, escaped
      AppendHexEscape(out, "\\x", c, 2);
      ++i;
    } else if (length == 2 && c == 0xc2 && static_cast<uint8_t>(name[i + 1]) < 0xa0) {  // U+0080..U+009F
      AppendHexEscape(out, "\\u", static_cast<uint8_t>(name[i + 1]), 4);
      i += 2;
    } else {
      out.append(name.substr(i, length));
      i += length;
    }
  }
  out += '"';
  return out;
}

void SendAttachment(Context& ctx, OpenFile file, const std::string& name) {
  Response& response = ctx.Res();
  if (response.committed) return;  // the first answer stands
  response.status = 200;
  response.headers.Set("Content-Disposition", AttachmentDisposition(name));
  response.open_file = std::make_shared<OpenFile>(std::move(file));
  response.file_path = name;
  response.committed = true;
}

}  // namespace web
