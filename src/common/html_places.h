#pragma once
// Follows an HTML page character by character to tell where a template action would land: in text, in a
// quoted attribute value, inside a script element, or somewhere no escaping of ours can make safe.
#include <string>
#include <string_view>

namespace util {

class HtmlPlaceTracker {
 public:
  enum class Place {
    Text,            // element content, RCDATA (title, textarea) and comments: HTML-escaped
    PlainAttribute,  // a quoted value of an attribute that is neither script, style nor URL: HTML-escaped
    Script,          // the content of a script element
    Unsupported,     // inside a tag outside a quoted value, style and other raw text, script/URL attributes
  };

  void Feed(std::string_view text);
  Place Current() const;

 private:
  enum class State {
    Text,
    TagOpen,
    EndTagOpen,
    Bang,
    BangDash,
    Comment,
    Markup,
    TagName,
    BeforeAttribute,
    AttributeName,
    AfterAttributeName,
    BeforeValue,
    QuotedValue,
    UnquotedValue,
    RawText,  // script, style and the like: only the matching end tag ends it
  };
  enum class RawKind { None, Script, Unescapable, Rcdata };

  void Step(char c);
  void FinishTag();
  void StepRawText(char c);

  State state_ = State::Text;
  bool end_tag_ = false;
  std::string tag_name_;
  std::string attribute_name_;
  char quote_ = 0;
  int comment_dashes_ = 0;
  RawKind raw_kind_ = RawKind::None;
  std::string raw_end_;         // "</" + the raw element's name
  size_t raw_end_matched_ = 0;  // how much of raw_end_ the last characters match
};

}  // namespace util
