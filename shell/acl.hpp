#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"

// The access table of the windows: which "plugin:" commands a page may call. Built once with the
// shell context and never changed.
namespace lumenwick::shell {

enum class Origin {
  Local,   // our own pages on the application scheme
  Remote,  // any other page
};

// Local only for "lumenwick://localhost" itself or followed by "/", "?" or "#".
Origin origin_of(std::string_view page_uri);

inline constexpr std::string_view kPluginPrefix = "plugin:";

// True for "plugin:<plugin>|<command>" names; every other name is an application command.
bool is_plugin_command(std::string_view command);

// "Command <name> not allowed by ACL"
std::string acl_refusal(std::string_view command);

struct Grant {
  Origin context = Origin::Local;
  std::vector<std::string> windows;   // labels, matched exactly
  std::vector<std::string> webviews;  // labels, matched exactly; empty in every grant
  std::optional<std::uint64_t> scope;
};

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct Caller {
  std::string_view window;   // label of the calling window
  std::string_view webview;  // label of the calling webview
  Origin origin = Origin::Remote;
};

class Acl {
 public:
  using Grants = std::map<std::string, std::vector<Grant>, std::less<>>;

  // The program's one permission set: both windows hold every grant. The shell-open scope
  // admits the site's pages and the support address.
  static Acl standard(std::string_view site_host, std::string_view support_address);

  // Admitted: the grants that matched (none for an application command, which needs none).
  // Refused: acl_refusal(command). A page that is not ours is refused every command, its own
  // application commands included: only our pages may reach the back end at all.
  util::Result<std::vector<const Grant*>> check(std::string_view command,
                                                const Caller& caller) const;

  const Grants& allowed() const { return m_allowed; }
  const Scope* scope(std::uint64_t id) const;

 private:
  Grants m_allowed;
  Grants m_denied;
  std::map<std::uint64_t, Scope> m_scopes;
  bool m_check_application_commands = false;
};

}  // namespace lumenwick::shell
