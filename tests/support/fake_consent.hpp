#pragma once

// The consent page of the fake when it runs for a person (--interactive): instead of signing in
// at once as a fixed user, Google's and Apple's authorization pages ask for a name and an
// e-mail, and the account is the e-mail's. Google's page for the calendar scope asks for
// read-only calendar access alone.

#include <map>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace lumenwick::test {

inline constexpr std::string_view kConsentPath = "/__fake/consent";
inline constexpr std::string_view kConsentDefaultName = "Local User";
inline constexpr std::string_view kConsentDefaultEmail = "local@example.test";

enum class ConsentProvider { Google, Apple };
// What the page asks for: a sign-in, or (Google only) read-only access to the calendars.
enum class ConsentPurpose { SignIn, CalendarRead };

// What the page carries through to its form post.
struct ConsentRequest {
  ConsentProvider provider = ConsentProvider::Google;
  ConsentPurpose purpose = ConsentPurpose::SignIn;
  std::string redirect_uri;
  std::string state;
  std::string code_challenge;             // Google only
  std::string name{kConsentDefaultName};  // a sign-in's only
  std::string email{kConsentDefaultEmail};
};

// The page, its form posting to `action` (an absolute address of kConsentPath). `problem`, when
// not empty, is shown above the fields.
std::string consent_page(const ConsentRequest& request, std::string_view action,
                         std::string_view problem = {});

// The posted form's fields, checked: a known provider, a redirect_uri on 127.0.0.1 for Google,
// a state and, for a sign-in, an e-mail of at most 254 characters with one "@" and a name of at
// most 100 characters. The error is the text to show above the fields.
util::Result<ConsentRequest> read_consent_form(const std::map<std::string, std::string>& fields);

// Text for HTML element content and double-quoted attribute values.
std::string html_escape(std::string_view text);

// One e-mail is one account: a name-based UUID of the e-mail in lower case.
std::string consent_account_id(std::string_view email);

// The sign-in reply's `user` object for the consent, as JSON text.
std::string consent_user_json(const ConsentRequest& consent);

}  // namespace lumenwick::test
