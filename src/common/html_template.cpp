/*
 * Compiles a page into pieces once and fills them in later. Parse first has the source cut into
 * alternating texts and actions, then feeds the texts to an HtmlPlaceTracker and stores with each
 * field action the place it found there. Execute relies on that stored place and does no tracking
 * of its own: it writes each text, then the value, escaped or as it is, as the place demands.
 * Errors at both stages are TemplateError with the template's name and a line.
 */
#include "common/html_template.h"

#include <algorithm>
#include <cctype>

#include "common/html_places.h"

namespace util {
namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";
constexpr std::string_view kTrimSpace = " \t\r\n";

bool IsTrimSpace(char c) { return kTrimSpace.find(c) != std::string_view::npos; }

bool IsIdentifier(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsTrimSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsTrimSpace(text.back())) text.remove_suffix(1);
  return text;
}

// One "{{ ... }}" of the source, with its trim markers taken off.
struct RawAction {
  std::string_view body;
  bool trim_before = false;
  bool trim_after = false;
  int line = 1;
};

// Splits the source into texts and actions; texts.size() == actions.size() + 1.
void Lex(const std::string& name, std::string_view source, std::vector<std::string>& texts,
         std::vector<RawAction>& actions) {
  auto fail = [&](int line, const std::string& what) {
    throw TemplateError("template: " + name + ":" + std::to_string(line) + ": " + what);
  };
  int line = 1;
  texts.emplace_back();
  while (true) {
    size_t open = source.find(kOpen);
    if (open == std::string_view::npos) {
      texts.back() += source;
      return;
    }
    texts.back() += source.substr(0, open);
    line += static_cast<int>(std::count(source.begin(), source.begin() + open, '\n'));
    source.remove_prefix(open + kOpen.size());

    size_t close = source.find(kClose);
    if (close == std::string_view::npos) fail(line, "unclosed action");
    RawAction action{source.substr(0, close), false, false, line};
    line += static_cast<int>(std::count(source.begin(), source.begin() + close, '\n'));
    source.remove_prefix(close + kClose.size());

    // A marker counts only with white space beside it: "{{- .A}}" trims, while "{{-.A}}" keeps the
    // dash in the body, and Parse rejects it.
    if (action.body.size() >= 2 && action.body[0] == '-' && IsTrimSpace(action.body[1])) {
      action.trim_before = true;
      action.body.remove_prefix(2);
    }
    if (action.body.size() >= 2 && action.body.back() == '-' && IsTrimSpace(action.body[action.body.size() - 2])) {
      action.trim_after = true;
      action.body.remove_suffix(2);
    }
    // Trimming reaches back only to the previous action, since `before` holds just the text after
    // it. That text may become empty but stays in the list, which keeps texts and actions paired.
    if (action.trim_before) {
      auto& before = texts.back();
      while (!before.empty() && IsTrimSpace(before.back())) before.pop_back();
    }
    if (action.trim_after) {
      while (!source.empty() && IsTrimSpace(source.front())) source.remove_prefix(1);
    }
    actions.push_back(action);
    texts.emplace_back();
  }
}

}  // namespace

HtmlTemplate HtmlTemplate::Parse(std::string name, std::string_view text) {
  std::vector<std::string> texts;
  std::vector<RawAction> raw_actions;
  Lex(name, text, texts, raw_actions);

  HtmlTemplate result;
  result.name_ = std::move(name);
  HtmlPlaceTracker tracker;
  auto fail = [&](int line, const std::string& what) {
    throw TemplateError("template: " + result.name_ + ":" + std::to_string(line) + ": " + what);
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    // Only the template's own text moves the tracker, not the values filled in later. The places
    // still hold at execution because escaped values contain no '<', '>' or quotes that could end
    // the place they stand in; trusted script has to keep to its element by itself.
    tracker.Feed(texts[i]);
    Piece piece{std::move(texts[i]), std::nullopt};
    if (i < raw_actions.size()) {
      const RawAction& raw = raw_actions[i];
      std::string_view body = raw.body;
      const bool comment = body.starts_with("/*");
      if (comment && !body.ends_with("*/")) fail(raw.line, "comment ends before closing delimiter");
      if (!comment) {
        body = TrimSpace(body);
        if (body.empty()) fail(raw.line, "missing value for command");
        // One dot and one identifier are required: ".Name" passes, while ".", ".A.B" and "if .A"
        // do not.
        if (body.front() != '.' || !IsIdentifier(body.substr(1)))
          fail(raw.line, "unsupported action \"" + std::string(body) + "\"");
        Place place = Place::HtmlText;
        switch (tracker.Current()) {
          case HtmlPlaceTracker::Place::Text:
          case HtmlPlaceTracker::Place::PlainAttribute: break;
          case HtmlPlaceTracker::Place::Script: place = Place::Script; break;
          case HtmlPlaceTracker::Place::Unsupported:
            fail(raw.line, "action \"" + std::string(body) + "\" in a place of the page that cannot be escaped");
        }
        piece.action = Action{std::string(body.substr(1)), place, raw.line};
      }
    }
    result.pieces_.push_back(std::move(piece));
  }
  return result;
}

std::string HtmlTemplate::Execute(const TemplateValues& values) const {
  std::string out;
  for (const Piece& piece : pieces_) {
    out += piece.text;
    if (!piece.action) continue;
    const Action& action = *piece.action;
    auto fail = [&](const std::string& what) {
      throw TemplateError("template: " + name_ + ":" + std::to_string(action.line) + ": executing \"" + name_ +
                          "\" at <." + action.field + ">: " + what);
    };
    auto found = values.find(action.field);
    if (found == values.end()) fail("can't evaluate field " + action.field);
    const TemplateValue& value = found->second;
    // The value's kind matters only inside scripts: trusted script placed in HTML text is escaped
    // like any other text.
    if (action.place == Place::HtmlText) {
      out += EscapeHTML(value.text);
    } else if (value.kind == TemplateValue::Kind::TrustedScript) {
      out += value.text;
    } else {
      fail("only trusted script may stand inside a script element");
    }
  }
  return out;
}

// Escapes each '&', even one that already begins an entity, so escaping twice shows: "&lt;"
// becomes "&amp;lt;". A NUL byte turns into U+FFFD, written as its three UTF-8 bytes.
std::string EscapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
  return out;
}

std::string EscapeJSONForScript(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      // U+2028 and U+2029 are the UTF-8 bytes E2 80 A8 and E2 80 A9, so the third byte picks the
      // escape, and the two extra steps of `i` skip the bytes already handled. An E2 that begins
      // another character is copied.
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace util
