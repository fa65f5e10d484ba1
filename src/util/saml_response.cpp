#include "util/saml_response.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <optional>

#include "db_thrift_client/wire.h"

namespace util {
namespace {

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

// Response / Assertion / Subject / NameID: the first assertion whose subject names someone.
std::string NameIDOf(const xmlNode* root) {
  if (!HasLocalName(root, "Response")) return {};
  for (const xmlNode* assertion = root->children; assertion; assertion = assertion->next) {
    if (!HasLocalName(assertion, "Assertion")) continue;
    const xmlNode* subject = FirstChild(assertion, "Subject");
    const xmlNode* name_id = subject ? FirstChild(subject, "NameID") : nullptr;
    if (name_id) {
      std::string text = TextOf(name_id);
      if (!text.empty()) return text;
    }
  }
  return {};
}

}  // namespace

SAMLNameID ReadSAMLNameID(std::string_view base64_response) {
  const std::string too_large = "SAML response is larger than " + std::to_string(kMaxSAMLResponseBytes) + " bytes";
  if (base64_response.size() > (kMaxSAMLResponseBytes + 2) / 3 * 4) return {"", too_large};
  std::optional<std::string> xml = velmar::wire::Base64Decode(base64_response);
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
  std::string name_id = root ? NameIDOf(root) : "";
  if (name_id.empty()) return {"", "SAML response has no assertion subject NameID"};
  return {name_id, ""};
}

}  // namespace util
