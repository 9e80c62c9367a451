#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumenwick::util {

// What went wrong, for the code that decides what to do next; the message stays for the user.
enum class ErrorKind {
  Internal,      // no decision depends on it: the default of every plain Error{"text"}
  DatabaseBusy,  // SQLite busy or locked: the same work may succeed later
  Database,      // any other SQLite failure; the code holds the extended result code
  NotSignedIn,   // no account is signed in; a sign-out under way is Cancelled
  Unauthorized,  // the server refused the sign-in: answered 401, or named it revoked
  Forbidden,     // the server answered 403
  NotFound,      // the server answered 404
  Conflict,      // the server answered 409
  InvalidInput,  // the server refused the request as malformed (400, 422)
  Limit,         // a size or rate limit was hit (413, 429)
  Server,        // the server failed (5xx) or answered a status nothing else names
  Network,       // no answer: connection, TLS, time-out, or a broken or undecodable body
  Cancelled,     // stopped on purpose, by the user or a shutdown
  NotReady,      // asked before the start-up published what the command needs: ask again
  Unverified,    // a signature did not check out, or the key to check it is unusable
  WriteDenied,   // the system refused to write or replace a file (EACCES, EPERM, EROFS)
};

// The name of a kind as the interface receives it beside an error text: "database_busy", …
std::string_view kind_name(ErrorKind kind);

// The kind of an unsuccessful HTTP status: 401 Unauthorized, 404 NotFound, … Server when
// nothing more specific fits.
ErrorKind kind_of_status(int status);

// A failure as the user sees it: the message is the display text a command returns. The kind
// and code travel beside it so that no caller has to read the text to decide.
struct [[nodiscard]] Error {
  std::string message;
  ErrorKind kind = ErrorKind::Internal;
  std::optional<int> code = std::nullopt;  // SQLite's extended result code, or the HTTP status

  // The same kind and code with another text, for a caller that wraps the message in its own.
  Error with_message(std::string text) const { return Error{std::move(text), kind, code}; }
};

// A value or the Error that took its place. A class rather than an alias so that it carries
// [[nodiscard]] itself: no call that returns one may drop it unseen.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  constexpr Result() = default;
  // What the monadic members of std::expected (and_then, transform…) give back.
  constexpr Result(Base base) : Base(std::move(base)) {}  // NOLINT(google-explicit-constructor)
};

}  // namespace lumenwick::util

// Propagation for functions that return a std::expected: the error of the expression is returned
// as is. The expression may hold commas of its own (template arguments).
#define LW_TRY(...)                                             \
  do {                                                          \
    if (auto lw_try_result = (__VA_ARGS__); !lw_try_result)     \
      return std::unexpected(std::move(lw_try_result).error()); \
  } while (false)

#define LW_TRY_CONCAT_INNER(a, b) a##b
#define LW_TRY_CONCAT(a, b) LW_TRY_CONCAT_INNER(a, b)

// `decl` is a declaration taking the value, e.g. LW_TRY_ASSIGN(auto connection, pool.acquire());
// the expression may hold commas of its own (template arguments).
#define LW_TRY_ASSIGN(decl, ...) \
  LW_TRY_ASSIGN_AT(LW_TRY_CONCAT(lw_try_, __LINE__), decl, (__VA_ARGS__))
#define LW_TRY_ASSIGN_AT(temp, decl, expr)                    \
  auto temp = (expr);                                         \
  if (!temp) return std::unexpected(std::move(temp).error()); \
  decl = std::move(temp).value()
