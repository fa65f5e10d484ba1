#pragma once
// Binding of a request body to a record of text members: a JSON object, a URL-encoded form, or a
// multipart form (a browser's FormData; its file parts are skipped).
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "web/context.h"

namespace util {

using BoundFields = std::map<std::string, std::string, std::less<>>;

// The named members (absent ones empty). Nothing, with the reason in `*error`, when the body is not a
// JSON object, a member is not text, a multipart body is malformed, or the content type is neither JSON nor a
// form.
std::optional<BoundFields> BindTextFields(const web::Request& request, std::initializer_list<const char*> names,
                                          std::string* error);

// Every value of one repeated member, as text: the key's values in a URL-encoded form, or the elements
// (texts or numbers) of a JSON array member. Nothing, with the reason in `*error`, when the body does not bind.
std::optional<std::vector<std::string>> BindRepeatedField(const web::Request& request, const char* name,
                                                          std::string* error);

}  // namespace util
