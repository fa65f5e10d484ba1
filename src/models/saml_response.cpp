#include "models/saml_response.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <optional>

#include "common/base64.h"

namespace util {
namespace {

constexpr const char* kNoNameID = "SAML response has no assertion subject NameID";

struct DocumentFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ContextFree {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// Set by the parser's document-type callback; a parse runs start to end on one thread.
thread_local bool document_type_seen = false;

// Called when the parser meets "<!DOCTYPE": stop before the internal subset (entities) or any external
// subset is read.
void RefuseDocumentType(void* user_data, const xmlChar*, const xmlChar*, const xmlChar*) {
  document_type_seen = true;
  xmlStopParser(static_cast<xmlParserCtxt*>(user_data));
}

bool HasLocalName(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name));
}

const xmlNode* FirstChild(const xmlNode* parent, const char* name) {
  for (const xmlNode* child = parent->children; child; child = child->next)
    if (HasLocalName(child, name)) return child;
  return nullptr;
}

std::string TextOf(const xmlNode* node) {
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

std::string AttributeOf(const xmlNode* node, const char* name) {
  xmlChar* value = node ? xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)) : nullptr;
  std::string out = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return out;
}

// The provider's words are logged: keep each one to a line's worth.
std::string Bounded(std::string text) {
  constexpr size_t kMaxLoggedBytes = 256;
  if (text.size() > kMaxLoggedBytes) text = text.substr(0, kMaxLoggedBytes) + "...";
  return text;
}

// Response / Status: empty when the provider reports Success (or no status at all), else what it reports:
// the top-level code, the second-level code in brackets, then the message.
std::string FailureStatusOf(const xmlNode* response) {
  const xmlNode* status = FirstChild(response, "Status");
  const xmlNode* code = status ? FirstChild(status, "StatusCode") : nullptr;
  const std::string value = AttributeOf(code, "Value");
  if (value.empty() || value == "urn:oasis:names:tc:SAML:2.0:status:Success") return {};
  std::string failure = "SAML response status is not Success: " + Bounded(value);
  const std::string second = AttributeOf(FirstChild(code, "StatusCode"), "Value");
  if (!second.empty()) failure += " (" + Bounded(second) + ")";
  const xmlNode* message = FirstChild(status, "StatusMessage");
  if (message) failure += ": " + Bounded(TextOf(message));
  return failure;
}

// Response / Assertion / Subject / NameID of the first assertion whose subject names someone; a response whose
// assertion or subject identifier is encrypted passes without a name.
SAMLResponse SubjectOf(const xmlNode* response) {
  bool encrypted = false;
  for (const xmlNode* assertion = response->children; assertion; assertion = assertion->next) {
    if (HasLocalName(assertion, "EncryptedAssertion")) encrypted = true;
    if (!HasLocalName(assertion, "Assertion")) continue;
    const xmlNode* subject = FirstChild(assertion, "Subject");
    if (!subject) continue;
    if (FirstChild(subject, "EncryptedID")) encrypted = true;
    const xmlNode* name_id = FirstChild(subject, "NameID");
    std::string text = name_id ? TextOf(name_id) : "";
    if (!text.empty()) return {std::move(text), ""};
  }
  // Only the database server can read an encrypted subject; it names the user of the session it makes.
  if (encrypted) return {};
  return {"", kNoNameID};
}

}  // namespace

SAMLResponse ReadSAMLResponse(std::string_view base64_response) {
  const std::string too_large = "SAML response is larger than " + std::to_string(kMaxSAMLResponseBytes) + " bytes";
  if (base64_response.size() > (kMaxSAMLResponseBytes + 2) / 3 * 4) return {"", too_large};
  std::optional<std::string> xml = util::Base64Decode(base64_response);
  if (!xml) return {"", "SAML response is not valid base64"};
  if (xml->size() > kMaxSAMLResponseBytes) return {"", too_large};

  static const bool initialised = (xmlInitParser(), true);  // once, before threads share the library
  (void)initialised;
  std::unique_ptr<xmlParserCtxt, ContextFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) return {"", "Could not create XML parser"};
  ctxt->sax->internalSubset = RefuseDocumentType;
  document_type_seen = false;
  // No entity substitution, no DTD loading or defaults, no network; errors stay out of standard error.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  std::unique_ptr<xmlDoc, DocumentFree> doc(
      xmlCtxtReadMemory(ctxt.get(), xml->data(), static_cast<int>(xml->size()), nullptr, nullptr, options));
  if (document_type_seen) return {"", "SAML response declares a document type"};
  if (!doc || !ctxt->wellFormed) return {"", "SAML response is not well-formed XML"};
  if (doc->intSubset || doc->extSubset) return {"", "SAML response declares a document type"};

  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || !HasLocalName(root, "Response")) return {"", kNoNameID};
  if (std::string failure = FailureStatusOf(root); !failure.empty()) return {"", failure};
  return SubjectOf(root);
}

}  // namespace util
