/*
 * Tests a small page template engine that works in two stages, and the JSON escaping used for
 * values placed in a script. Parse takes the page apart and refuses actions it cannot support or
 * escape where they stand; Execute then fills in the values, escaping each according to its kind
 * and its place. Both stages report failure by throwing TemplateError with the template name and
 * line, so the tests compare whole messages where the position matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/html_template.h"

namespace {

using util::HtmlTemplate;
using util::TemplateError;
using Kind = util::TemplateValue::Kind;

// Runs both stages in one call, so a TemplateError from here may come from either. The name given
// to Parse is the one that appears in the error messages.
std::string Render(std::string_view source, const util::TemplateValues& values) {
  return HtmlTemplate::Parse("index.html", source).Execute(values);
}

TEST(HtmlTemplate, EscapesEachValueForItsPlaceInThePage) {
  const util::TemplateValues values = {
      {"Text", {Kind::Text, "<b a=\"1\" b='2'>&"}},
      {"Script", {Kind::TrustedScript, "window.X = {\"a\": 1 < 2}"}},
  };
  // Both kinds of quote are escaped, as &#34; and &#39;, so the same text fits an attribute value
  // in either quoting style.
  const std::string escaped = "&lt;b a=&#34;1&#34; b=&#39;2&#39;&gt;&amp;";
  struct Case {
    const char* source;
    std::string expected;
  } cases[] = {
      {"a{{.Text}}b", "a" + escaped + "b"},
      {"{{ .Text }}", escaped},
      {"<p title=\"{{.Text}}\" class='{{.Text}}'>", "<p title=\"" + escaped + "\" class='" + escaped + "'>"},
      {"<title>{{.Script}}</title>", "<title>window.X = {&#34;a&#34;: 1 &lt; 2}</title>"},
      {"<!-- {{.Text}} -->", "<!-- " + escaped + " -->"},
      // Trusted script stands as it is inside a script element, whatever the tag's case or attributes.
      {"<script>{{.Script}}</script>", "<script>window.X = {\"a\": 1 < 2}</script>"},
      {"<SCRIPT type=\"module\">{{.Script}}</Script >", "<SCRIPT type=\"module\">window.X = {\"a\": 1 < 2}</Script >"},
      {"<script>\"</scripts>\" + {{.Script}}</script>", "<script>\"</scripts>\" + window.X = {\"a\": 1 < 2}</script>"},
      // Once the script element has ended, the same value is text again.
      {"<script></script>{{.Script}}", "<script></script>window.X = {&#34;a&#34;: 1 &lt; 2}"},
      {"<p x=\"<script>\">{{.Script}}", "<p x=\"<script>\">window.X = {&#34;a&#34;: 1 &lt; 2}"},
      // Comments and trim markers.
      {"a{{/* note {{ */}}b", "ab"},
      {"a \n {{- /* note */ -}} \t b", "ab"},
      {"a  {{- .Script -}}\n b", "awindow.X = {&#34;a&#34;: 1 &lt; 2}b"},
  };
  // Whether script stands unescaped depends on tracking the page. </scripts> does not close the
  // element because the tag name goes on, and <script> inside a quoted attribute value does not
  // open one. A trim marker removes all white space on its side, line breaks included: "a \n {{-
  // ... -}} \t b" gives "ab".
  for (const auto& c : cases) {
    EXPECT_EQ(Render(c.source, values), c.expected) << c.source;
  }
  // A closing }} without an opening one, and a single brace, are ordinary text.
  EXPECT_EQ(Render("no actions }} here {", values), "no actions }} here {");
  EXPECT_EQ(Render("", values), "");
}

TEST(HtmlTemplate, RefusesMalformedAndUnsupportedActionsWhenParsed) {
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"a\nb {{.Name", "template: index.html:2: unclosed action"},
      {"{{}}", "template: index.html:1: missing value for command"},
      {"{{ }}", "template: index.html:1: missing value for command"},
      {"{{if .Name}}x{{end}}", "template: index.html:1: unsupported action \"if .Name\""},
      {"{{.Name.Inner}}", "template: index.html:1: unsupported action \".Name.Inner\""},
      {"{{.}}", "template: index.html:1: unsupported action \".\""},
      {"{{$x}}", "template: index.html:1: unsupported action \"$x\""},
      {"{{.Name | html}}", "template: index.html:1: unsupported action \".Name | html\""},
      {"{{-3}}", "template: index.html:1: unsupported action \"-3\""},
      {"{{/* open }}", "template: index.html:1: comment ends before closing delimiter"},
      {"{{ /* spaced */ }}", "template: index.html:1: unsupported action \"/* spaced */\""},
  };
  for (const auto& c : cases) {
    try {
      HtmlTemplate::Parse("index.html", c.source);
      // Reached only if Parse did not throw. It records the failure without ending the test, so
      // the remaining sources are still tried.
      ADD_FAILURE() << "parsed: " << c.source;
    } catch (const TemplateError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.source;
    }
  }
}

TEST(HtmlTemplate, RefusesActionsWherePlainEscapingIsNotEnough) {
  const char* sources[] = {
      "<div {{.Name}}>",                 // attribute name
      "<p class={{.Name}}>",             // unquoted value
      "<a href=\"{{.Name}}\">",          // URL
      "<img SRC='{{.Name}}'>",           // URL, any case
      "<svg xlink:href=\"{{.Name}}\">",  // URL with a namespace
      "<a onclick=\"{{.Name}}\">",       // event handler
      "<p style=\"{{.Name}}\">",         // style
      "<style>p { {{.Name}} }</style>",  // style element
      "<{{.Name}}>",                     // tag name
      "</p {{.Name}}>",                  // end tag
      "<!DOCTYPE {{.Name}}>",            // markup declaration
  };
  for (const char* source : sources) {
    // No values are supplied, so the refusal rests on the place alone. A quoted title or class
    // accepts the same kind of action, because entity escaping is enough there; it would not stop
    // a harmful URL, an event handler or a style.
    EXPECT_THROW(HtmlTemplate::Parse("index.html", source), TemplateError) << source;
  }
}

TEST(HtmlTemplate, ExecutionFailsForAbsentValuesAndTextInsideScript) {
  const util::TemplateValues values = {{"Text", {Kind::Text, "x"}}};
  try {
    Render("a\n{{.Missing}}", values);
    ADD_FAILURE();
  } catch (const TemplateError& error) {
    EXPECT_EQ(std::string(error.what()),
              "template: index.html:2: executing \"index.html\" at <.Missing>: can't evaluate field Missing");
  }
  // Parse is not told the kind of a value, so plain text inside a script can be refused only once
  // the values are known. The next check renders the same value in a paragraph, which shows that
  // the place is what made it fail.
  EXPECT_THROW(Render("<script>{{.Text}}</script>", values), TemplateError);
  EXPECT_EQ(Render("<p>{{.Text}}</p>", values), "<p>x</p>");
}

TEST(EscapeJSONForScript, EscapesWhatCouldEndTheScriptAndKeepsTheValue) {
  struct Case {
    std::string json, expected;
  } cases[] = {
      {R"(["</script><script>alert(1)</script>"])",
       R"(["\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e"])"},
      {R"({"a&b": "<!--"})", R"({"a\u0026b": "\u003c!--"})"},
      {"[\"line\xE2\x80\xA8para\xE2\x80\xA9\"]", R"(["line\u2028para\u2029"])"},
      {"[\"\xE2\x80\xA7 \xE2\x82\xAC\"]", "[\"\xE2\x80\xA7 \xE2\x82\xAC\"]"},  // neighbours stay
      {"[\"\xE2\x80\"]", "[\"\xE2\x80\"]"},                                    // cut short
      {"[]", "[]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::EscapeJSONForScript(c.json), c.expected) << c.json;
    // The row with the cut-off UTF-8 sequence is not valid JSON, and parse would throw on it, so
    // it is checked only for staying unchanged.
    if (nlohmann::json::accept(c.json)) {
      EXPECT_EQ(nlohmann::json::parse(util::EscapeJSONForScript(c.json)), nlohmann::json::parse(c.json));
    }
  }
}

}  // namespace
