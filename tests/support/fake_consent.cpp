/*
 * Plays the consent step of a sign-in: it builds the HTML form, checks what the form sends back,
 * and turns the result into a user record. consent_page puts the request's values into hidden
 * fields, and read_consent_form reads them again under the same names, so both must change
 * together. A refused form yields a message that can be shown as the page's problem text. For an
 * accepted sign-in, consent_user_json builds the user, with an id derived from the e-mail alone.
 * Nothing is stored between these calls.
 */
#include "tests/support/fake_consent.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "core/util/text.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::test {

namespace {

// Both limits are used twice, as the inputs' maxlength and in the check of the posted form,
// because a form can be posted without the page.
constexpr std::size_t kMaxEmail = 254;
constexpr std::size_t kMaxName = 100;

// Every consent account lives under this namespace, so the ids never meet another fake's.
constexpr util::Uuid::Bytes kAccountNamespace = {0x6c, 0x75, 0x6d, 0x65, 0x6e, 0x77, 0x69, 0x63,
                                                 0x6b, 0x2d, 0x6c, 0x6f, 0x63, 0x61, 0x6c, 0x31};

// Returns a view into the argument, which must stay alive. For " a b " the first kept position is
// 1 and the last is 3, so three characters remain and the inner space is kept.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Control characters and broken UTF-8 have no place in a name or an address.
bool unfit(std::string_view text) {
  // The parameter is unsigned because bytes of multi-byte UTF-8 are 0x80 and up; as signed chars
  // they would be negative and count as control characters.
  return !util::is_valid_utf8(text) ||
         std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// "http://127.0.0.1:P" with P in 1..65535, then nothing or a path.
bool loopback_redirect(std::string_view uri) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (!uri.starts_with(kPrefix)) return false;
  const std::string_view rest = uri.substr(kPrefix.size());
  const std::string_view digits = rest.substr(0, rest.find_first_not_of("0123456789"));
  int port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The length limit also turns away zero-padded ports such as "000080", which would otherwise
  // parse as 80. "65536" passes the length check and fails the range.
  if (digits.empty() || digits.size() > 5 || ec != std::errc() || port < 1 || port > 65535) {
    return false;
  }
  const std::string_view after = rest.substr(digits.size());
  return after.empty() || after.starts_with('/');
}

}  // namespace

// Works for text and for double-quoted attributes. Single quotes pass through, so a value must not
// be placed in a single-quoted attribute. One pass over the input keeps the ampersands it adds
// from being escaped again.
std::string html_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string consent_page(const ConsentRequest& request, std::string_view action,
                         std::string_view problem) {
  const bool google = request.provider == ConsentProvider::Google;
  // A calendar purpose counts only with the Google provider, the same rule that read_consent_form
  // applies; with another provider the page is an ordinary sign-in.
  const bool calendar = google && request.purpose == ConsentPurpose::CalendarRead;
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Lumenwick \u2014 local account server</title>\n<style>\n"
      "body{font-family:system-ui,sans-serif;background:#f4f1ea;color:#222;margin:0;"
      "display:flex;min-height:100vh;align-items:center;justify-content:center}\n"
      "main{background:#fff;padding:2rem 2.5rem;border-radius:12px;max-width:26rem;"
      "box-shadow:0 2px 12px rgba(0,0,0,.12)}\n"
      "h1{font-size:1.3rem;margin:0 0 .5rem}p{margin:.25rem 0 1rem;line-height:1.4}\n"
      "label{display:block;margin:.75rem 0 .25rem;font-weight:600}\n"
      "input{width:100%;box-sizing:border-box;padding:.5rem;font-size:1rem;border:1px solid #bbb;"
      "border-radius:6px}\n"
      "button{margin-top:1.25rem;padding:.6rem 1.4rem;font-size:1rem;border:0;border-radius:6px;"
      "background:#3b5bdb;color:#fff;cursor:pointer}\n"
      ".problem{color:#b00020;font-weight:600}\n</style></head><body><main>\n"
      "<h1>Lumenwick \u2014 local account server</h1>\n"
      "<p>This account server runs on this computer only; nothing leaves this computer.</p>\n";
  if (calendar) {
    page +=
        "<p class=\"asks\">Lumenwick asks for read-only access to your Google calendars: it "
        "reads the sample calendar \u201cTeam\u201d and changes nothing.</p>\n";
  } else {
    page += "<p class=\"asks\">Lumenwick asks you to sign in, as if with " +
            std::string(google ? "Google" : "Apple") +
            ": the e-mail names the account, so the same e-mail signs in to the same "
            "account.</p>\n";
  }
  if (!problem.empty()) page += "<p class=\"problem\">" + html_escape(problem) + "</p>\n";
  page += "<form data-fake-autopost method=\"post\" action=\"" + html_escape(action) + "\">\n";
  // Only the value is escaped, so the name must be a literal that needs no escaping.
  const auto hidden = [&page](std::string_view name, std::string_view value) {
    page += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" +
            html_escape(value) + "\">\n";
  };
  hidden("provider", google ? "google" : "apple");
  hidden("redirect_uri", request.redirect_uri);
  hidden("state", request.state);
  if (google) hidden("code_challenge", request.code_challenge);
  // Calendar access needs no identity, so this form ends here with a single button and has no name
  // or e-mail inputs.
  if (calendar) {
    hidden("purpose", "calendar");
    page += "<button type=\"submit\">Allow</button>\n</form>\n</main></body></html>\n";
    return page;
  }
  page +=
      "<label for=\"name\">Name</label>\n<input id=\"name\" type=\"text\" name=\"name\" value=\"" +
      html_escape(request.name) + "\" maxlength=\"" + std::to_string(kMaxName) + "\">\n";
  page +=
      "<label for=\"email\">E-mail</label>\n<input id=\"email\" type=\"email\" name=\"email\" "
      "value=\"" +
      html_escape(request.email) + "\" maxlength=\"" + std::to_string(kMaxEmail) + "\" required>\n";
  page += "<button type=\"submit\">Continue</button>\n</form>\n</main></body></html>\n";
  return page;
}

util::Result<ConsentRequest> read_consent_form(const std::map<std::string, std::string>& fields) {
  // A missing field reads as an empty one, so the checks below treat the two alike. The view
  // points into the caller's map, and the assignments to consent copy it.
  const auto field = [&fields](const char* name) -> std::string_view {
    const auto it = fields.find(name);
    return it == fields.end() ? std::string_view() : std::string_view(it->second);
  };
  const auto refuse = [](std::string text) {
    return std::unexpected(util::Error{std::move(text)});
  };
  ConsentRequest consent;
  const std::string_view provider = field("provider");
  if (provider == "google") {
    consent.provider = ConsentProvider::Google;
  } else if (provider == "apple") {
    consent.provider = ConsentProvider::Apple;
  } else {
    return refuse("The form names no known provider.");
  }
  consent.redirect_uri = field("redirect_uri");
  consent.state = field("state");
  consent.code_challenge = field("code_challenge");
  if (consent.state.empty()) return refuse("The form carries no state.");
  // The redirect address is checked for Google alone; for Apple it is carried along as posted.
  if (consent.provider == ConsentProvider::Google && !loopback_redirect(consent.redirect_uri)) {
    return refuse("The form's redirect_uri is not an address on 127.0.0.1.");
  }
  const std::string_view purpose = field("purpose");
  // A calendar purpose with the other provider does not match here and is refused below as an
  // unknown purpose, rather than becoming a sign-in.
  if (purpose == "calendar" && consent.provider == ConsentProvider::Google) {
    consent.purpose = ConsentPurpose::CalendarRead;
    consent.name.clear();
    consent.email.clear();
    return consent;
  }
  if (!purpose.empty()) return refuse("The form asks for nothing this server grants.");
  consent.name = trimmed(field("name"));
  consent.email = trimmed(field("email"));
  // An empty name is accepted and later becomes null in the user record. The size is counted in
  // bytes, after trimming.
  if (consent.name.size() > kMaxName || unfit(consent.name)) {
    return refuse("Enter a name of at most " + std::to_string(kMaxName) + " characters.");
  }
  const auto at = consent.email.find('@');
  // Requires exactly one @ with something on each side: "a@b" passes, "@b" has it at 0, "a@" has
  // it at the last position, and "a@b@c" has a second one. It checks the shape and not whether a
  // domain exists.
  if (consent.email.size() > kMaxEmail || unfit(consent.email) || at == 0 ||
      at == std::string::npos || at + 1 == consent.email.size() ||
      consent.email.find('@', at + 1) != std::string::npos ||
      consent.email.find_first_of(" \t") != std::string::npos) {
    return refuse("Enter an e-mail address such as local@example.test.");
  }
  return consent;
}

std::string consent_account_id(std::string_view email) {
  std::string lower(email);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return util::to_string(util::uuid_v5(util::Uuid(kAccountNamespace), lower));
}

std::string consent_user_json(const ConsentRequest& consent) {
  // The e-mail keeps the letter case it was typed in; only the id ignores case. An empty name
  // becomes JSON null, not an empty string.
  return nlohmann::json{{"id", consent_account_id(consent.email)},
                        {"email", consent.email},
                        {"display_name", consent.name.empty() ? nlohmann::json(nullptr)
                                                              : nlohmann::json(consent.name)},
                        {"avatar_url", nullptr}}
      .dump();
}

}  // namespace lumenwick::test
