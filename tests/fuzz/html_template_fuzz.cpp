// The index page as a template: the front end's index.html with the server's script block, parsed and run
// with a servers list that tries to end the script element. A page that is not a valid template is refused
// with TemplateError; a rendered page never carries the list's markup unescaped.
#include <string>

#include "common/html_template.h"
#include "fuzz_support.h"
#include "handlers/app_index.h"

namespace {
constexpr std::string_view kMarkup = "</script><img src=x onerror=alert(1)>";
const std::string kServersJSON = R"([{"url": ")" + std::string(kMarkup) + R"(", "port": 6273}])";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseSettingsQuietly();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view page = fuzz::Bytes(data, size);
  std::string rendered;
  try {
    rendered =
        handlers::ExecuteIndexTemplate(handlers::ParseIndexTemplate(page), handlers::getTemplateVars(kServersJSON));
  } catch (const util::TemplateError&) {
    return 0;
  }
  fuzz::Expect(page.find(kMarkup) != std::string_view::npos || rendered.find(kMarkup) == std::string::npos,
               "the servers list's markup reached the page unescaped");
  return 0;
}
