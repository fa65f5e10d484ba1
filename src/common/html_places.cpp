/*
 * Runs a small state machine over HTML, one character at a time, and reports what kind of place
 * the end of the text fed so far is. State persists between feeds, so a page may arrive in chunks
 * cut anywhere, even inside a tag name. The tag and attribute names gathered on the way, in lower
 * case, decide the answer: a finished start tag may switch to raw text, and the attribute name
 * sorts quoted values.
 */
#include "common/html_places.h"

#include <array>
#include <cctype>

#include "common/text.h"

namespace util {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Attributes whose values are script, style, markup or URLs: plain HTML escaping does not make a value safe there.
bool IsPlainAttribute(std::string_view name) {
  // A namespace prefix is dropped, so "xlink:href" is judged as "href" and refused.
  if (auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  if (name.starts_with("on")) return false;
  static constexpr std::array<std::string_view, 21> kUnsafe = {
      "style",   "srcdoc",  "action",     "background", "cite",   "classid",  "codebase",
      "content", "data",    "formaction", "href",       "icon",   "longdesc", "manifest",
      "poster",  "profile", "src",        "srcset",     "usemap", "xmlns",    "ping"};
  for (auto unsafe : kUnsafe)
    if (name == unsafe) return false;
  return true;
}

}  // namespace

void HtmlPlaceTracker::Feed(std::string_view text) {
  for (char c : text) Step(c);
}

HtmlPlaceTracker::Place HtmlPlaceTracker::Current() const {
  switch (state_) {
    case State::Text:
    case State::Comment: return Place::Text;
    case State::QuotedValue:
      return !end_tag_ && IsPlainAttribute(attribute_name_) ? Place::PlainAttribute : Place::Unsupported;
    case State::RawText:
      if (raw_kind_ == RawKind::Script) return Place::Script;
      return raw_kind_ == RawKind::Rcdata ? Place::Text : Place::Unsupported;
    // A half-read tag such as "<" or "<a " lands here, so a value is not accepted as part of a tag
    // or attribute name, nor as an unquoted value.
    default: return Place::Unsupported;
  }
}

void HtmlPlaceTracker::FinishTag() {
  state_ = State::Text;
  raw_kind_ = RawKind::None;
  // When a raw element ends, tag_name_ still holds its name; without this return the '>' of
  // "</script >" would open raw text again.
  if (end_tag_) return;
  if (tag_name_ == "script") {
    raw_kind_ = RawKind::Script;
  } else if (tag_name_ == "title" || tag_name_ == "textarea") {
    raw_kind_ = RawKind::Rcdata;
  } else if (tag_name_ == "style" || tag_name_ == "xmp" || tag_name_ == "iframe" || tag_name_ == "noembed" ||
             tag_name_ == "noframes" || tag_name_ == "noscript" || tag_name_ == "plaintext") {
    raw_kind_ = RawKind::Unescapable;
  }
  if (raw_kind_ != RawKind::None) {
    state_ = State::RawText;
    raw_end_ = "</" + tag_name_;
    raw_end_matched_ = 0;
  }
}

// Looks for the end tag by counting how many characters of raw_end_ the latest input matches. For
// "</script" all eight must match, and the next character then decides: "</script>" ends the
// element, while "</scripts" does not.
void HtmlPlaceTracker::StepRawText(char c) {
  if (raw_end_matched_ == raw_end_.size()) {
    if (IsSpace(c) || c == '/' || c == '>') {
      end_tag_ = true;
      raw_kind_ = RawKind::None;
      state_ = c == '>' ? State::Text : State::BeforeAttribute;
      return;
    }
    // No return here: the same character may be the '<' of a new end tag, as in
    // "</script</script>".
    raw_end_matched_ = 0;
  }
  if (AsciiLower(c) == raw_end_[raw_end_matched_]) {
    ++raw_end_matched_;
  } else {
    // '<' occurs only at the start of raw_end_, so after a mismatch a match can restart only with
    // this character.
    raw_end_matched_ = c == '<' ? 1 : 0;
  }
}

void HtmlPlaceTracker::Step(char c) {
  switch (state_) {
    case State::Text:
      if (c == '<') state_ = State::TagOpen;
      return;
    case State::TagOpen:
      tag_name_.clear();
      end_tag_ = false;
      if (IsLetter(c)) {
        tag_name_ += AsciiLower(c);
        state_ = State::TagName;
      } else if (c == '/') {
        state_ = State::EndTagOpen;
      } else if (c == '!') {
        state_ = State::Bang;
      } else if (c == '?') {
        state_ = State::Markup;
      } else {
        state_ = State::Text;
        // The character is read again as text, so in "<<b" the second '<' still opens a tag. The
        // state is Text by now, so this recurses once at most.
        Step(c);
      }
      return;
    case State::EndTagOpen:
      if (IsLetter(c)) {
        end_tag_ = true;
        tag_name_ += AsciiLower(c);
        state_ = State::TagName;
      } else {
        state_ = c == '>' ? State::Text : State::Markup;
      }
      return;
    case State::Bang:
      state_ = c == '-' ? State::BangDash : State::Markup;
      if (c == '>') state_ = State::Text;
      return;
    case State::BangDash:
      if (c == '-') {
        state_ = State::Comment;
        comment_dashes_ = 0;
      } else {
        state_ = c == '>' ? State::Text : State::Markup;
      }
      return;
    case State::Comment:
      // Three or more dashes before '>' close the comment too. Any other character starts the
      // count afresh, so "- ->" does not close it.
      if (c == '>' && comment_dashes_ >= 2) state_ = State::Text;
      comment_dashes_ = c == '-' ? comment_dashes_ + 1 : 0;
      return;
    case State::Markup:
      if (c == '>') state_ = State::Text;
      return;
    case State::TagName:
      if (IsSpace(c) || c == '/') {
        state_ = State::BeforeAttribute;
      } else if (c == '>') {
        FinishTag();
      } else {
        tag_name_ += AsciiLower(c);
      }
      return;
    case State::BeforeAttribute:
      if (c == '>') {
        FinishTag();
      } else if (!IsSpace(c) && c != '/') {
        attribute_name_.assign(1, AsciiLower(c));
        state_ = State::AttributeName;
      }
      return;
    case State::AttributeName:
      if (IsSpace(c)) {
        state_ = State::AfterAttributeName;
      } else if (c == '=') {
        state_ = State::BeforeValue;
      } else if (c == '>') {
        FinishTag();
      } else if (c == '/') {
        state_ = State::BeforeAttribute;
      } else {
        attribute_name_ += AsciiLower(c);
      }
      return;
    case State::AfterAttributeName:
      if (c == '=') {
        state_ = State::BeforeValue;
      } else if (c == '>') {
        FinishTag();
      } else if (c == '/') {
        state_ = State::BeforeAttribute;
      } else if (!IsSpace(c)) {
        attribute_name_.assign(1, AsciiLower(c));
        state_ = State::AttributeName;
      }
      return;
    case State::BeforeValue:
      if (c == '"' || c == '\'') {
        quote_ = c;
        state_ = State::QuotedValue;
      } else if (c == '>') {
        FinishTag();
      } else if (!IsSpace(c)) {
        state_ = State::UnquotedValue;
      }
      return;
    case State::QuotedValue:
      // Only the quote that opened the value ends it; a '>' or the other quote inside is part of
      // the value.
      if (c == quote_) state_ = State::BeforeAttribute;
      return;
    case State::UnquotedValue:
      if (IsSpace(c)) {
        state_ = State::BeforeAttribute;
      } else if (c == '>') {
        FinishTag();
      }
      return;
    case State::RawText: StepRawText(c); return;
  }
}

}  // namespace util
