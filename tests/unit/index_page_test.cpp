/*
 * Checks how the index page gets its script block and what the error handler answers with it. Page
 * text goes through ParseIndexTemplate, which inserts the block, and then through
 * ExecuteIndexTemplate with the variables that getTemplateVars makes from a JSON text of servers
 * and the current settings. Those settings are state shared by the tests, so a test that needs
 * other values must set them before it renders. The last test runs the handler itself as a
 * coroutine and compares status, content type and body.
 */
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "config/settings.h"
#include "frontend/metrics_config.h"
#include "handlers/app_index.h"
#include "handlers/sorvane_404.h"
#include "test_context.h"

namespace {

// Must match the inserted text byte for byte, tabs and newlines included. The actions are still
// unrendered here, because the block goes in before the template is executed.
constexpr std::string_view kBlock =
    "\n\t<script>\n\t\t{{.AppConfigDeclaration}}\n\t\t{{.DBConfigDeclaration}}\n\t\t{{.MetricsConfigDeclaration}}"
    "\n\t</script>\n";

// Resets the settings on both sides of a test, so that it neither sees what an earlier one set nor
// leaves its own values to tests outside this fixture.
class IndexPage : public ::testing::Test {
 protected:
  void SetUp() override { config::SetForTesting(config::Settings{}); }
  void TearDown() override { config::SetForTesting(config::Settings{}); }
};

// The tag is matched as the lower-case text "<body" with a blank behind it, and the block goes
// behind the ">" that closes the tag. So "<body a=1><body b=2>" gets two blocks, while "<body>"
// gets none.
TEST_F(IndexPage, ScriptBlockGoesBehindEveryBodyTagWithABlankAfterBody) {
  const std::string block(kBlock);
  struct Case {
    std::string page, expected;
  } cases[] = {
      {"<html><body class=\"app\"><div></div></body>", "<html><body class=\"app\">" + block + "<div></div></body>"},
      {"<body >x", "<body >" + block + "x"},
      {"<body a=1><body b=2>", "<body a=1>" + block + "<body b=2>" + block},
      {"<html><body><div></div></body>", "<html><body><div></div></body>"},  // bare tag
      {"<BODY class=\"app\">", "<BODY class=\"app\">"},                      // upper case
      {"<body\tclass=\"app\">", "<body\tclass=\"app\">"},                    // not a blank
      {"<body class=\"app\"", "<body class=\"app\""},                        // never closed
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(handlers::InsertScriptBlock(c.page), c.expected) << c.page;
}

// The empty line before "</body>" in the expected text comes from two newlines: the one that ends
// the block, and the page's own after its body tag. The keys are empty because the fixture left
// the default settings.
TEST_F(IndexPage, RendersTheThreeDeclarationsInsideTheScriptElement) {
  const auto page = handlers::ParseIndexTemplate("<html>\n<body class=\"app\">\n</body>\n</html>\n");
  const std::string html = handlers::ExecuteIndexTemplate(page, handlers::getTemplateVars(R"([{"url":"a"}])"));
  EXPECT_EQ(
      html,
      "<html>\n<body class=\"app\">\n\t<script>\n"
      "\t\twindow.APP_CONFIG = [{\"url\":\"a\"}]\n"
      "\t\twindow.DB_CONFIG = []\n"
      "\t\twindow.METRICS_CONFIG = {\n  \"intercomKey\": \"\",\n  \"pendoKey\": \"\",\n  \"posthogKey\": \"\"\n}\n"
      "\t</script>\n\n</body>\n</html>\n");
}

// An unescaped "</script>" in a server name would end the element early and turn the rest of the
// value into markup. The values must therefore be escaped, yet still parse to the same JSON.
TEST_F(IndexPage, JsonValuesCannotLeaveTheScriptElement) {
  // The bytes E2 80 A8 are U+2028, the line separator. The "z" is no hex digit and so ends the
  // last escape; a letter from a to f there would be read as part of it.
  const std::string servers = "[{\"name\":\"</script><script>alert(1)</script>\",\"note\":\"a\xE2\x80\xA8z & <!--\"}]";
  const auto page = handlers::ParseIndexTemplate("<body class=\"app\"></body>");
  const std::string html = handlers::ExecuteIndexTemplate(page, handlers::getTemplateVars(servers));

  const size_t first_end = html.find("</script>");
  ASSERT_NE(first_end, std::string::npos);
  // The closing tag found first must be the block's own, so neither of the two in the server name
  // may have come through.
  EXPECT_EQ(html.find("</script>", first_end + 1), std::string::npos);
  EXPECT_EQ(html.find("<script>", html.find("<script>") + 1), std::string::npos);
  EXPECT_EQ(html.find("\xE2\x80\xA8"), std::string::npos);

  // The declaration still carries the same value.
  const std::string prefix = "window.APP_CONFIG = ";
  // The value is cut at the next newline, which works because the declaration stands on one line.
  const size_t start = html.find(prefix) + prefix.size();
  const std::string declared = html.substr(start, html.find('\n', start) - start);
  EXPECT_EQ(nlohmann::json::parse(declared), nlohmann::json::parse(servers));
}

TEST_F(IndexPage, ActionsOutsideTheBlockAreEscapedAndMalformedOnesFail) {
  const auto page = handlers::ParseIndexTemplate("<title>{{.AppConfigDeclaration}}</title><body >");
  const std::string html = handlers::ExecuteIndexTemplate(page, handlers::getTemplateVars(R"(["<a>"])"));
  EXPECT_EQ(html.substr(0, html.find("</title>")), "<title>window.APP_CONFIG = [&#34;\\u003ca\\u003e&#34;]");

  // An action without its closing braces and an action that is not a field are both refused while
  // parsing, before there are any variables.
  EXPECT_THROW(handlers::ParseIndexTemplate("<body class=\"x\">{{.AppConfigDeclaration"), util::TemplateError);
  EXPECT_THROW(handlers::ParseIndexTemplate("<body class=\"x\">{{template \"x\"}}"), util::TemplateError);
  // A field the page does not get fails when the page is rendered.
  const auto unknown = handlers::ParseIndexTemplate("<p>{{.Nope}}</p>");
  EXPECT_THROW(handlers::ExecuteIndexTemplate(unknown, handlers::getTemplateVars("[]")), util::TemplateError);
}

// A switch that is off leaves its field in the object with an empty string, so the shape stays the
// same. With intercom and posthog on, the keys read "ik", "" and "ph", though all three are set.
TEST_F(IndexPage, MetricsKeysOnlyWhereTheirSwitchIsOn) {
  struct Case {
    bool intercom, pendo, posthog;
    const char* expected;
  } cases[] = {
      {false, false, false, "{\n  \"intercomKey\": \"\",\n  \"pendoKey\": \"\",\n  \"posthogKey\": \"\"\n}"},
      {true, false, true, "{\n  \"intercomKey\": \"ik\",\n  \"pendoKey\": \"\",\n  \"posthogKey\": \"ph\"\n}"},
      {true, true, true, "{\n  \"intercomKey\": \"ik\",\n  \"pendoKey\": \"pk\",\n  \"posthogKey\": \"ph\"\n}"},
  };
  for (const auto& c : cases) {
    config::Settings settings;
    settings.IntercomKey = "ik";
    settings.PendoKey = "pk";
    settings.PosthogKey = "ph";
    settings.IntercomMetrics = c.intercom;
    settings.PendoMetrics = c.pendo;
    settings.PosthogMetrics = c.posthog;
    config::SetForTesting(settings);
    EXPECT_EQ(util::GetMetricsConfigJSON(), c.expected);
  }
}

TEST_F(IndexPage, MetricsDeclarationFallsBackToAnEmptyObject) {
  config::Settings settings;
  // The switch must be on: otherwise an empty string would take the key's place and the bad bytes
  // would not reach the JSON.
  settings.PendoMetrics = true;
  settings.PendoKey = "\xFF\xFE";  // not UTF-8: no JSON can be made
  config::SetForTesting(settings);
  EXPECT_THROW(util::GetMetricsConfigJSON(), std::exception);
  EXPECT_EQ(handlers::getTemplateVars("[]").MetricsConfigDeclaration, "window.METRICS_CONFIG = {}");
}

// The error handler, run to its end on one request.
struct Answered {
  int status;
  std::string content_type, body;
};
// Request, response and context are locals that outlive the run, as the coroutine works on them
// through references.
Answered HandleError(std::exception_ptr error, std::string method = "GET", std::string path = "/mydb/dashboards/1") {
  web::Request request;
  request.method = method;
  request.path = request.target = path;
  web::Response response;
  test_support::NoStreamContext ctx(request, response);
  web::asio::io_context io;
  auto done = web::asio::co_spawn(io, handlers::Sorvane404(error, ctx), web::asio::use_future);
  // Has to come before get(): the coroutine runs on this thread, so waiting for the future first
  // would block for good. get() then rethrows whatever left the handler.
  io.run();
  done.get();
  return {response.status, std::string(response.headers.Get("Content-Type").value_or("")), response.body};
}

// A 404 becomes the index page with status 200; the other errors keep their status and carry a
// JSON message. An exception that is no HttpError gives 500 with a fixed text, so "secret detail"
// stays out of the answer. HEAD keeps the status and gets an empty body.
TEST_F(IndexPage, ErrorHandlerAnswersNotFoundWithThePageAndTheRestAsJson) {
  config::Settings settings;
  settings.IndexHTML = "<body class=\"app\">";
  // Without this flag the page cannot be rendered, which the end of this test uses to bring about
  // the failure.
  settings.IndexHTMLRead = true;
  config::SetForTesting(settings);

  Answered page = HandleError(std::make_exception_ptr(web::HttpError(404, "Not Found")));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=UTF-8");
  EXPECT_TRUE(page.body.starts_with("<body class=\"app\">\n\t<script>\n\t\twindow.APP_CONFIG = ")) << page.body;

  struct Case {
    std::exception_ptr error;
    std::string method;
    int status;
    std::string body;
  } cases[] = {
      {std::make_exception_ptr(web::HttpError(405, "Method Not Allowed")), "GET", 405,
       "{\"message\":\"Method Not Allowed\"}\n"},
      {std::make_exception_ptr(web::HttpError(401, "Unauthorized")), "POST", 401, "{\"message\":\"Unauthorized\"}\n"},
      {std::make_exception_ptr(std::runtime_error("secret detail")), "GET", 500,
       "{\"message\":\"Internal Server Error\"}\n"},
      {std::make_exception_ptr(web::HttpError(405, "Method Not Allowed")), "HEAD", 405, ""},
  };
  for (const auto& c : cases) {
    Answered answer = HandleError(c.error, c.method);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.body);
  }

  // The page cannot be rendered: the not-found path answers 500 as JSON.
  settings.IndexHTMLRead = false;
  config::SetForTesting(settings);
  Answered failed = HandleError(std::make_exception_ptr(web::HttpError(404, "Not Found")));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.content_type, "application/json; charset=UTF-8");
  EXPECT_EQ(failed.body, "{\"message\":\"Internal Server Error\"}\n");
}

}  // namespace
