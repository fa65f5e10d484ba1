/*
 * Checks how a posted SAML response is turned into a user name or an error, and how a relay value
 * is reduced to a local path. Small helpers assemble XML from nested pieces, the tests encode it
 * as base64, and ReadSAMLResponse returns a name_id and an error that are compared with the table.
 * The LocalRelay cases stand apart and work on plain strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base64.h"
#include "handlers/saml_post.h"
#include "models/saml_response.h"

namespace {

// Declares the samlp and saml prefixes that the other helpers use, so their output has bound
// namespaces only when wrapped in this element.
std::string Response(const std::string& assertion) {
  return R"(<?xml version="1.0"?><samlp:Response xmlns:samlp="urn:oasis:names:tc:SAML:2.0:protocol" )"
         R"(xmlns:saml="urn:oasis:names:tc:SAML:2.0:assertion" ID="r1" Version="2.0">)"
         R"(<saml:Issuer>https://idp.example</saml:Issuer>)" +
         assertion + "</samlp:Response>";
}

// Both arguments are pasted in as markup, so the message has to arrive as a complete StatusMessage
// element, or empty.
std::string Status(const std::string& codes, const std::string& message) {
  return "<samlp:Status>" + codes + message + "</samlp:Status>";
}

// The inner code nests inside the outer one: Code("Responder", Code("AuthnFailed")) gives a
// top-level status with a more specific one below it.
std::string Code(const std::string& value, const std::string& inner = "") {
  return "<samlp:StatusCode Value=\"urn:oasis:names:tc:SAML:2.0:status:" + value + "\">" + inner +
         "</samlp:StatusCode>";
}

// The name is inserted without escaping, which lets cases pass entity references such as &amp; or
// &undeclared; through to the parser.
std::string Assertion(const std::string& name_id) {
  return "<saml:Assertion><saml:Subject><saml:NameID>" + name_id + "</saml:NameID></saml:Subject></saml:Assertion>";
}

// Elements are found by local name, whatever their prefix. An encrypted assertion or ID inside a
// response is no error: both error and name_id come back empty, and a caller has to treat that as
// a name it cannot read.
TEST(ReadSAMLResponse, ReadsTheAssertionSubjectByLocalName) {
  struct Case {
    std::string xml;
    std::string name_id;
  };
  const std::vector<Case> cases = {
      {Response(Assertion("alice@example.com")), "alice@example.com"},
      {Response(Assertion("a &amp; b")), "a & b"},
      // another prefix, the default namespace
      {R"(<Response xmlns="urn:oasis:names:tc:SAML:2.0:protocol"><a:Assertion xmlns:a="x"><a:Subject>)"
       R"(<a:NameID Format="f">bob</a:NameID></a:Subject></a:Assertion></Response>)",
       "bob"},
      // the first assertion with a NameID
      {Response("<saml:Assertion/>" + Assertion("carol")), "carol"},
      {Response(Status(Code("Success"), "") + Assertion("dave")), "dave"},
      // encrypted: only the database server can read who it is
      {Response("<saml:EncryptedAssertion><xenc:EncryptedData xmlns:xenc=\"x\"/></saml:EncryptedAssertion>"), ""},
      {Response("<saml:Assertion><saml:Subject><saml:EncryptedID/></saml:Subject></saml:Assertion>"), ""},
  };
  for (const auto& c : cases) {
    util::SAMLResponse read = util::ReadSAMLResponse(util::Base64Encode(c.xml));
    EXPECT_EQ(read.error, "") << c.xml;
    EXPECT_EQ(read.name_id, c.name_id) << c.xml;
  }
}

// A document type is refused even when its entities are never used. A failed status is reported
// ahead of the assertion, so the Requester row gives the status error although it carries a
// NameID. The status message is cut to 256 characters plus "...", as the row with 300 shows.
TEST(ReadSAMLResponse, RefusesWhatIsNotAResponseWithANameID) {
  const std::string doctype = "SAML response declares a document type";
  const std::string no_name_id = "SAML response has no assertion subject NameID";
  const std::string malformed = "SAML response is not well-formed XML";
  // The input is given already encoded, because some rows need text that is not the encoding of
  // any XML.
  struct Case {
    std::string base64;
    std::string error;
  };
  auto b64 = [](const std::string& xml) { return util::Base64Encode(xml); };
  const std::vector<Case> cases = {
      {"not base64!", "SAML response is not valid base64"},
      {b64(Assertion("x")), no_name_id},  // no Response around it
      {b64(Response("<saml:Assertion><saml:Subject/></saml:Assertion>")), no_name_id},
      {b64(Response(Assertion(""))), no_name_id},
      {b64(Response("<saml:Subject><saml:NameID>x</saml:NameID></saml:Subject>")), no_name_id},
      {b64("<Response><Assertion>"), malformed},
      {b64(Response(Assertion("&undeclared;"))), malformed},
      {"", malformed},
      // document types: internal entities, an external entity, an external DTD, an entity bomb
      {b64(R"(<!DOCTYPE r [<!ENTITY who "mallory">]>)" + Response(Assertion("&who;"))), doctype},
      {b64(R"(<!DOCTYPE r [<!ENTITY x SYSTEM "file:///etc/passwd">]>)" + Response(Assertion("&x;"))), doctype},
      {b64(R"(<!DOCTYPE r SYSTEM "http://127.0.0.1:9/x.dtd">)" + Response(Assertion("x"))), doctype},
      {b64(R"(<!DOCTYPE r [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">)"
           R"(<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]>)" +
           Response(Assertion("&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"))),
       doctype},
      // a provider's failure, with its codes and message, whatever the assertion says
      {b64(Response(Status(Code("Responder", Code("AuthnFailed")),
                           "<samlp:StatusMessage>wrong password</samlp:StatusMessage>"))),
       "SAML response status is not Success: urn:oasis:names:tc:SAML:2.0:status:Responder "
       "(urn:oasis:names:tc:SAML:2.0:status:AuthnFailed): wrong password"},
      {b64(Response(Status(Code("Requester"), "") + Assertion("x"))),
       "SAML response status is not Success: urn:oasis:names:tc:SAML:2.0:status:Requester"},
      {b64(Response(
           Status(Code("Responder"), "<samlp:StatusMessage>" + std::string(300, 'm') + "</samlp:StatusMessage>"))),
       "SAML response status is not Success: urn:oasis:names:tc:SAML:2.0:status:Responder: " + std::string(256, 'm') +
           "..."},
      // an encrypted assertion outside a response is not a SAML response
      {b64("<saml:EncryptedAssertion xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\"/>"), no_name_id},
      // above the bound, before anything is decoded
      {std::string(util::kMaxSAMLResponseBytes / 3 * 4 + 8, 'A'), "SAML response is larger than 1048576 bytes"},
  };
  // For the last row the bound of 1048576 gives 349525 * 4 + 8 = 1398108 characters, which would
  // decode to 1048581 bytes, 5 too many. The text is valid base64, so its size is the only reason
  // for that error.
  for (const auto& c : cases) {
    util::SAMLResponse read = util::ReadSAMLResponse(c.base64);
    // The text is cut to 200 characters because one row is over a million characters long.
    EXPECT_EQ(read.error, c.error) << c.base64.substr(0, 200);
    // A refusal never hands back a name, even when the document contained one.
    EXPECT_EQ(read.name_id, "");
  }
}

// Repeated slashes, "." and ".." are resolved, so /a//b/./c/../d/ becomes /a/b/d without the final
// slash, and ".." cannot climb above the root. A query is kept. A backslash, a control character
// or a missing leading slash turns the whole value into "/".
TEST(LocalRelay, KeepsLocalPathsAndSendsEverythingElseHome) {
  // The row with a NUL byte passes the length 4 explicitly; built from the bare literal, the
  // string would end at "/a".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/sales/dashboards/4", "/sales/dashboards/4"},
      {"/sales/dashboards?x=1", "/sales/dashboards?x=1"},
      {"/a//b/./c/../d/", "/a/b/d"},
      {"/", "/"},
      {"", "/"},
      {"//evil.com", "/evil.com"},  // folded into a local path
      {"/\\evil.com", "/"},
      {"http:evil.com", "/"},
      {"https://evil.com/x", "/"},
      {"/\t/evil.com", "/"},
      {"/x\r\nSet-Cookie: a=b", "/"},
      {std::string("/a\0b", 4), "/"},
      {"sales/dashboards", "/"},
      {"/../..", "/"},
  };
  for (const auto& [relay, expected] : cases) EXPECT_EQ(handlers::LocalRelay(relay), expected) << relay;
}

}  // namespace
