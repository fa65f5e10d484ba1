/*
 * Looks up values in a request and fills in its response. Query and form lookups share one scanner
 * of URL-encoded pairs; form lookups choose the body's parser by media type and fall back to the
 * query string. The answer methods set the response's committed flag, and once it is set they
 * leave the response as it is. SetCookie adds its header without looking at that flag.
 */
#include "web/context.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <limits>

#include "common/url.h"
#include "web/http_date.h"
#include "web/multipart_reader.h"

namespace web {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The values of `name` in an "a=1&b=2" text, in order, up to `limit` of them; pairs that do not decode are
// passed over.
std::vector<std::string> FindFormValues(std::string_view encoded, std::string_view name, size_t limit) {
  std::vector<std::string> values;
  while (!encoded.empty() && values.size() < limit) {
    size_t amp = encoded.find('&');
    std::string_view pair = encoded.substr(0, amp);
    // Moves past the pair before it is judged, so that the continue below cannot meet the same
    // pair again.
    encoded = amp == std::string_view::npos ? std::string_view() : encoded.substr(amp + 1);
    size_t eq = pair.find('=');
    // Without an '=' the whole pair is the key and its value is empty: "a&b=2" holds "a" with "".
    auto key = util::QueryUnescape(pair.substr(0, eq));
    if (!key || *key != name) continue;
    auto value = util::QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // A value that fails to decode does not count towards the limit, so a later pair of the same
    // name can still supply it.
    if (value) values.push_back(std::move(*value));
  }
  return values;
}

std::optional<std::string> FindFormValue(std::string_view encoded, std::string_view name) {
  std::vector<std::string> values = FindFormValues(encoded, name, 1);
  if (values.empty()) return std::nullopt;
  return std::move(values.front());
}

std::string MediaType(const Headers& headers) {
  auto type = headers.Get("Content-Type").value_or("");
  return std::string(type.substr(0, type.find(';')));
}

}  // namespace

std::string Request::Host() const { return std::string(headers.Get("Host").value_or("")); }

std::string Request::Scheme() const { return tls ? "https" : "http"; }

// The first cookie of that name wins, across all Cookie headers in order. The result is a view,
// not a copy; CookieValue makes a copy for callers that keep it.
std::optional<std::string_view> Request::CookieView(std::string_view name) const {
  for (std::string_view line : headers.Values("Cookie")) {
    while (!line.empty()) {
      size_t semi = line.find(';');
      std::string_view part = Trim(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos || Trim(part.substr(0, eq)) != name) continue;
      std::string_view value = Trim(part.substr(eq + 1));
      // The size check keeps a lone quote character from counting as both the opening and the
      // closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return std::nullopt;
}

std::optional<std::string> Request::CookieValue(std::string_view name) const {
  if (std::optional<std::string_view> value = CookieView(name)) return std::string(*value);
  return std::nullopt;
}

// A missing parameter and an empty one both give ""; HasQueryParam tells them apart.
std::string Request::QueryParam(std::string_view name) const { return FindFormValue(raw_query, name).value_or(""); }

bool Request::HasQueryParam(std::string_view name) const { return FindFormValue(raw_query, name).has_value(); }

std::optional<std::string> Request::FormValue(std::string_view name) const {
  const std::string media_type = MediaType(headers);
  if (media_type == "application/x-www-form-urlencoded") {
    if (auto value = FindFormValue(body, name)) return value;
  } else if (media_type == "multipart/form-data") {
    if (auto value = MultipartFormValue(*this, name)) return value;
  }
  return FindFormValue(raw_query, name);
}

// The values come from one source and are never merged: with a=1 in the body and a=2 in the query
// the result is just "1", and the query is read only when the body yields no value.
std::vector<std::string> Request::FormValues(std::string_view name) const {
  constexpr size_t kAll = std::numeric_limits<size_t>::max();
  const std::string media_type = MediaType(headers);
  if (media_type == "application/x-www-form-urlencoded") {
    if (auto values = FindFormValues(body, name, kAll); !values.empty()) return values;
  } else if (media_type == "multipart/form-data") {
    if (auto values = MultipartFormValues(*this, name); !values.empty()) return values;
  }
  return FindFormValues(raw_query, name, kAll);
}

std::string Cookie::HeaderValue() const {
  std::string out;
  out.reserve(name.size() + value.size() + 160);  // room for the attributes: a 2 KB token is copied once
  out.append(name).append(1, '=');
  // One pass over the value: find_first_of calls memchr once per character, which shows on long values.
  bool quote = std::any_of(value.begin(), value.end(), [](char c) { return c == ' ' || c == ','; });
  // A value with a space or comma goes out in double quotes, which CookieView strips when the
  // cookie comes back.
  if (quote) {
    out.append(1, '"').append(value).append(1, '"');
  } else {
    out.append(value);
  }
  if (!path.empty()) out += "; Path=" + path;
  if (!domain.empty()) out += "; Domain=" + domain;
  if (expires) out += "; Expires=" + HttpDate(*expires);
  // Negative ages are written as 0, so -1 gives "Max-Age=0", which tells the browser to drop the
  // cookie at once.
  if (max_age) out += "; Max-Age=" + std::to_string(*max_age < 0 ? 0 : *max_age);
  if (http_only) out += "; HttpOnly";
  if (secure) out += "; Secure";
  switch (same_site) {
    case SameSite::Lax: out += "; SameSite=Lax"; break;
    case SameSite::Strict: out += "; SameSite=Strict"; break;
    case SameSite::None: out += "; SameSite=None"; break;
    case SameSite::Default: break;
  }
  return out;
}

// A task that completes without waiting for anything, for code that must return one but has
// nothing to await.
Task<> Finished() { co_return; }

std::string Context::Param(std::string_view name) const {
  auto it = params_.find(name);
  return it == params_.end() ? std::string() : it->second;
}

void Context::Blob(int status, std::string_view content_type, std::string_view bytes) {
  if (res_.committed) return;  // the first answer stands
  res_.status = status;
  // An empty type leaves any Content-Type set earlier in place; NoContent relies on this to add
  // none.
  if (!content_type.empty()) res_.headers.Set("Content-Type", content_type);
  res_.body.assign(bytes);
  res_.committed = true;
}

void Context::String(int status, std::string_view text) { Blob(status, "text/plain; charset=UTF-8", text); }
void Context::JSON(int status, std::string_view json) { Blob(status, "application/json; charset=UTF-8", json); }
void Context::HTML(int status, std::string_view html) { Blob(status, "text/html; charset=UTF-8", html); }
void Context::NoContent(int status) { Blob(status, "", ""); }

void Context::Redirect(int status, std::string_view location) {
  // Checked here as well as in Blob, since Location is set before Blob runs and would otherwise
  // change an answer already given.
  if (res_.committed) return;
  res_.headers.Set("Location", location);
  NoContent(status);
}

void Context::File(std::string path) {
  struct stat info {};
  // Comes before the committed check, so a missing path or a directory throws 404 even when an
  // answer already stands.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) throw HttpError(404, "Not Found");
  if (res_.committed) return;
  res_.file_path = std::move(path);
  res_.committed = true;
}

RequestBody& Context::Body() {
  if (body_) return *body_;
  // Made on the first call and kept, so later calls get the same reader over the body held in
  // memory.
  if (!whole_body_) whole_body_ = std::make_unique<MemoryRequestBody>(req_.body);
  return *whole_body_;
}

void Context::SetCookie(const Cookie& cookie) { res_.headers.Add("Set-Cookie", cookie.HeaderValue()); }

}  // namespace web
