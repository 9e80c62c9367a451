/*
 * Reduces URLs to comparable origins, resolves references against a base and builds a check that
 * refuses redirects to another origin, with libcurl's URL API doing the parsing. Handles and
 * strings from libcurl are held by owning pointers, so early returns free them. The redirect check
 * runs url_origin on both sides, so its answer rests on that one normal form.
 */
#include "core/util/url_origin.hpp"

#include <curl/curl.h>

#include <memory>

namespace lumenwick::util {

namespace {

// Handles and returned strings need different libcurl calls to free them; the pointer type picks
// the overload.
struct CurlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
  void operator()(char* text) const { curl_free(text); }
};
using UrlPtr = std::unique_ptr<CURLU, CurlDeleter>;
using CurlText = std::unique_ptr<char, CurlDeleter>;

std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(handle, which, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  // Takes ownership before the copy, so the text is freed even if building the string throws.
  const CurlText owned(raw);
  return std::string(raw);
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::optional<std::string> url_origin(std::string_view url) {
  const UrlPtr handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const std::optional<std::string> scheme = part(handle.get(), CURLUPART_SCHEME);
  const std::optional<std::string> host = part(handle.get(), CURLUPART_HOST);
  const std::optional<std::string> port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  const std::string name = lower(*scheme);
  if (name != "http" && name != "https") return std::nullopt;
  return name + "://" + lower(*host) + ":" + *port;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  const UrlPtr handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string base_text(base);
  const std::string reference_text(reference);
  if (curl_url_set(handle.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  // Setting a URL on a handle that already holds one resolves a relative reference against it, so
  // the base must be set first.
  if (curl_url_set(handle.get(), CURLUPART_URL, reference_text.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return std::nullopt;
  }
  return part(handle.get(), CURLUPART_URL);
}

std::function<Result<void>(std::string_view target)> same_origin_redirects(
    std::string_view address) {
  // The origin is worked out once and captured by value, so the check does not depend on the
  // caller's address buffer.
  return [origin = url_origin(address)](std::string_view target) -> Result<void> {
    const std::optional<std::string> to = url_origin(target);
    // The first test is needed because two empty optionals compare equal. A target must be
    // absolute: a bare path such as "/x" has no origin and is refused.
    if (origin && to == origin) return {};
    return std::unexpected(Error{"The server redirected the request to another address (" +
                                     to.value_or(std::string(target)) + "); it was not followed",
                                 ErrorKind::Network});
  };
}

}  // namespace lumenwick::util
