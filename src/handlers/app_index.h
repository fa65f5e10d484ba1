#pragma once
// The index page: the front end's "index.html" (read at start) with a script block behind its body tag that
// hands the browser application the servers list, the per-database front-end settings and the metrics keys.
#include <string>
#include <string_view>

#include "common/html_template.h"
#include "web/context.h"

namespace handlers {

// The three declarations, trusted script text (inserted into the script block as they are).
struct templateVars {
  std::string AppConfigDeclaration;
  std::string DBConfigDeclaration;
  std::string MetricsConfigDeclaration;
};

// The page with the script block written behind every matching body tag.
std::string InsertScriptBlock(std::string_view page);

// The page with its script block as a template; logs and throws util::TemplateError when it is not valid.
util::HtmlTemplate ParseIndexTemplate(std::string_view index_html);

// The page for these values; logs and throws util::TemplateError when a value is missing or misplaced.
std::string ExecuteIndexTemplate(const util::HtmlTemplate& page, const templateVars& vars);

// The declarations for this servers list, with the front-end settings and the metrics keys ("{}" for either
// that cannot be made). JSON is escaped so that it cannot end the script element.
templateVars getTemplateVars(std::string_view servers_json);

// The rendered page for this request (its cookies choose the servers list); logs and throws on failure.
std::string renderRespBody(web::Context& ctx);

// GET "/" and "/index.html", and the end of the not-found chain: 200 with the page as HTML.
web::Task<> AppIndex(web::Context& ctx);

}  // namespace handlers
