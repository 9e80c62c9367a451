/*
 * Two lookups on ErrorKind that keep no state: one gives a kind a fixed snake_case string, the
 * other sorts an HTTP status into a kind, so 404 becomes NotFound and then "not_found". The
 * returned views point at string literals and stay valid for the whole run.
 */
#include "core/util/result.hpp"

namespace lumenwick::util {

std::string_view kind_name(ErrorKind kind) {
  // No default label, so a compiler that checks enum switches can point out a new kind without a
  // name.
  switch (kind) {
    case ErrorKind::Internal:
      return "internal";
    case ErrorKind::DatabaseBusy:
      return "database_busy";
    case ErrorKind::Database:
      return "database";
    case ErrorKind::NotSignedIn:
      return "not_signed_in";
    case ErrorKind::Unauthorized:
      return "unauthorized";
    case ErrorKind::Forbidden:
      return "forbidden";
    case ErrorKind::NotFound:
      return "not_found";
    case ErrorKind::Conflict:
      return "conflict";
    case ErrorKind::InvalidInput:
      return "invalid_input";
    case ErrorKind::Limit:
      return "limit";
    case ErrorKind::Server:
      return "server";
    case ErrorKind::Network:
      return "network";
    case ErrorKind::Cancelled:
      return "cancelled";
    case ErrorKind::NotReady:
      return "not_ready";
    case ErrorKind::Unverified:
      return "unverified";
    case ErrorKind::WriteDenied:
      return "write_denied";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "internal";
}

ErrorKind kind_of_status(int status) {
  switch (status) {
    case 400:
    case 422:
      return ErrorKind::InvalidInput;
    case 401:
      return ErrorKind::Unauthorized;
    case 403:
      return ErrorKind::Forbidden;
    case 404:
      return ErrorKind::NotFound;
    case 409:
      return ErrorKind::Conflict;
    case 413:
    case 429:
      return ErrorKind::Limit;
    // A 200 or 302 lands here too.
    default:
      return ErrorKind::Server;
  }
}

}  // namespace lumenwick::util
