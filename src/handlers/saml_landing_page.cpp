#include "handlers/saml_landing_page.h"

#include "common/html_template.h"

namespace handlers {

std::string SAMLLandingPage(std::string_view relay) {
  const std::string address = util::EscapeHTML(relay);
  // No Referer on the way: the request's database would be read from this page's path ("saml-post"). An
  // icon of its own, so that the browser's favicon request is not sent to the provider as well.
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         address +
         "\">"
         "<link rel=\"icon\" href=\"data:,\"><title>Signing in</title></head>\n"
         "<body><p><a href=\"" +
         address + "\">Continue</a></p></body></html>\n";
}

}  // namespace handlers
