/*
 * Renders the index page anew for each request. AppIndex calls renderRespBody, which inserts the
 * script block into the loaded HTML, parses the result as a template, gets the servers list for
 * the request and fills in three script declarations. A failure in the template or the servers
 * list ends in a 500, whereas settings or metrics that cannot be built fall back to an empty
 * object.
 */
#include "handlers/app_index.h"

#include <stdexcept>

#include "common/log.h"
#include "config/settings.h"
#include "constants/body_pattern.h"
#include "frontend/db_config_store.h"
#include "frontend/metrics_config.h"
#include "handlers/servers_json.h"

namespace handlers {
namespace {

// A rendering failure that AppIndex returns: answered 500 "Internal Server Error" like any failed handler, but
// an error the handler reports, not a crash (what() keeps the reason for the log).
class IndexPageError : public web::HttpError {
 public:
  explicit IndexPageError(std::string reason) : HttpError(500, "Internal Server Error"), reason_(std::move(reason)) {}
  const char* what() const noexcept override { return reason_.c_str(); }

 private:
  std::string reason_;
};

// The declaration text for a JSON document, or for "{}" when it cannot be made.
template <class Make>
std::string Declaration(std::string_view name, Make make_json) {
  std::string json;
  try {
    json = make_json();
  } catch (const std::exception&) {
    // An empty object keeps the assignment valid script, so the page still renders without this
    // document.
    json = "{}";
  }
  return std::string(name) + " = " + util::EscapeJSONForScript(json);
}

}  // namespace

std::string InsertScriptBlock(std::string_view page) {
  std::string out;
  // Room for one insertion; further matches make the string grow.
  out.reserve(page.size() + constants::ScriptBlock.size());
  while (true) {
    const size_t start = page.find(constants::BodyTagStart);
    const size_t end = start == std::string_view::npos
                           ? std::string_view::npos
                           : page.find(constants::BodyTagEnd, start + constants::BodyTagStart.size());
    // Reached when no start is left or a start has no end behind it; the remaining text is then
    // copied unchanged, so a page without a match comes back as it was.
    if (end == std::string_view::npos) break;
    // Text between start and end, such as attributes, is kept. The view then shrinks past this
    // point, so copied text and the inserted block are not searched again.
    out += page.substr(0, end + 1);
    out += constants::ScriptBlock;
    page.remove_prefix(end + 1);
  }
  out += page;
  return out;
}

util::HtmlTemplate ParseIndexTemplate(std::string_view index_html) {
  try {
    // The block goes in before parsing so that it is part of the template that
    // ExecuteIndexTemplate fills.
    return util::HtmlTemplate::Parse("index.html", InsertScriptBlock(index_html));
  } catch (const util::TemplateError& error) {
    util::log::Error(std::string("Could not parse index.html template: ") + error.what());
    throw;
  }
}

std::string ExecuteIndexTemplate(const util::HtmlTemplate& page, const templateVars& vars) {
  using Kind = util::TemplateValue::Kind;
  // TrustedScript values are inserted as they are, so the JSON in them must already have gone
  // through EscapeJSONForScript, as getTemplateVars does.
  const util::TemplateValues values = {
      {"AppConfigDeclaration", {Kind::TrustedScript, vars.AppConfigDeclaration}},
      {"DBConfigDeclaration", {Kind::TrustedScript, vars.DBConfigDeclaration}},
      {"MetricsConfigDeclaration", {Kind::TrustedScript, vars.MetricsConfigDeclaration}},
  };
  try {
    return page.Execute(values);
  } catch (const util::TemplateError& error) {
    util::log::Error(std::string("Could not render index template: ") + error.what());
    throw;
  }
}

templateVars getTemplateVars(std::string_view servers_json) {
  // The two functions are passed uncalled so that Declaration can catch what they throw. The
  // servers list arrives as finished text and has no such fallback.
  return templateVars{
      .AppConfigDeclaration = "window.APP_CONFIG = " + util::EscapeJSONForScript(servers_json),
      .DBConfigDeclaration = Declaration("window.DB_CONFIG", util::GetDBConfigJSON),
      .MetricsConfigDeclaration = Declaration("window.METRICS_CONFIG", util::GetMetricsConfigJSON),
  };
}

std::string renderRespBody(web::Context& ctx) {
  const auto& settings = config::Get();
  if (!settings.IndexHTMLRead) throw std::runtime_error("Could not read index.html for rendering");
  const util::HtmlTemplate page = ParseIndexTemplate(settings.IndexHTML);

  std::string servers_json;
  try {
    servers_json = GetServersJSON(ctx);
  } catch (const std::exception& error) {
    util::log::Error(std::string("Could not get server config: ") + error.what());
    throw;
  }
  return ExecuteIndexTemplate(page, getTemplateVars(servers_json));
}

web::Task<> AppIndex(web::Context& ctx) {
  std::string page;
  try {
    page = renderRespBody(ctx);
  } catch (const std::exception& error) {
    util::log::Error(std::string("Could not render index request body: ") + error.what());
    // Replaces the caught exception, even one that carries another status, with the single 500
    // answer.
    throw IndexPageError(error.what());
  }
  // The page is complete before the answer is set, so a failed rendering leaves no partial page.
  ctx.HTML(200, page);
  co_return;
}

}  // namespace handlers
