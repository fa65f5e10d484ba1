#pragma once
// A small HTML template language for the index page: "{{.Name}}" field actions, "{{/* comments */}}" and the
// "{{- " / " -}}" whitespace trim markers; any other action is an error. Each action is escaped for the place in
// the page where it stands: HTML text and plain quoted attribute values are HTML-escaped, and a script element
// takes only trusted script, as it is. An action anywhere else (inside a tag, in a style element, in an event
// handler or URL attribute ...) is refused when the template is parsed.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace util {

class TemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TemplateValue {
  enum class Kind { Text, TrustedScript };
  Kind kind = Kind::Text;
  std::string text;
};
using TemplateValues = std::map<std::string, TemplateValue, std::less<>>;

class HtmlTemplate {
 public:
  // Throws TemplateError for a malformed or unsupported action, or one in a place it cannot be escaped for.
  static HtmlTemplate Parse(std::string name, std::string_view text);

  // Throws TemplateError when an action names a value that is absent, or puts text into a script element.
  std::string Execute(const TemplateValues& values) const;

 private:
  enum class Place { HtmlText, Script };
  struct Action {
    std::string field;
    Place place;
    int line;
  };
  struct Piece {
    std::string text;  // written before the action
    std::optional<Action> action;
  };

  std::string name_;
  std::vector<Piece> pieces_;
};

// "&", "<", ">", quotes and NUL made safe for HTML text and quoted attribute values.
std::string EscapeHTML(std::string_view text);

// JSON text made safe inside a script element: "<", ">", "&", U+2028 and U+2029 become \u escapes (valid JSON
// has them only inside strings, where the escapes keep the value).
std::string EscapeJSONForScript(std::string_view json);

}  // namespace util
