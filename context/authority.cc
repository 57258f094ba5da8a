// The command check: a call allowed by the granted table for its window and origin, refused otherwise.
#include "context/authority.h"

#include "context/capability.h"

namespace fh::context {

CommandAuthority::CommandAuthority() : CommandAuthority(build_command_authority()) {}

// Matches the entries of one call. The page address is parsed once, the
// first time a Remote entry is tried, and only then.
class CommandAuthority::CallMatcher {
 public:
  CallMatcher(std::string_view window_label, std::string_view webview_label, const CallOrigin& origin)
      : window_(window_label), webview_(webview_label), origin_(origin) {}

  bool matches(const ResolvedGrant& entry) { return origin_fits(entry.origin) && label_fits(entry); }

 private:
  bool origin_fits(const GrantOrigin& grant_origin) {
    if (grant_origin.is_local()) return origin_.local;
    if (origin_.local) return false;
    const UrlPattern& pattern = *grant_origin.remote()->pattern;
    // Parse once; again only if a pattern needs components not yet built.
    if (!parsed_ || (pattern.needed() & ~parsed_with_)) {
      parsed_with_ |= pattern.needed();
      page_ = PageUrl::parse(origin_.url, parsed_with_);
      parsed_ = true;
    }
    return page_ && pattern.matches(*page_);
  }
  bool label_fits(const ResolvedGrant& entry) const {
    for (const auto& p : entry.webview_patterns)
      if (p.matches(webview_)) return true;
    for (const auto& p : entry.window_patterns)
      if (p.matches(window_)) return true;
    return false;
  }

  std::string_view window_, webview_;
  const CallOrigin& origin_;
  bool parsed_ = false;
  UrlComponentMask parsed_with_ = 0;
  std::optional<PageUrl> page_;
};

// The platform has no internal command for fetching channel data, so no
// name passes without a grant.
std::optional<std::vector<const ResolvedGrant*>> CommandAuthority::resolve_access(std::string_view key,
                                                                                  std::string_view window_label,
                                                                                  std::string_view webview_label,
                                                                                  const CallOrigin& origin) const {
  CallMatcher matcher(window_label, webview_label, origin);
  // A matching denial wins over every grant.
  if (auto d = parts_.denied.find(key); d != parts_.denied.end())
    for (const auto& entry : d->second)
      if (matcher.matches(entry)) return std::nullopt;

  std::vector<const ResolvedGrant*> grants;
  if (auto a = parts_.allowed.find(key); a != parts_.allowed.end())
    for (const auto& entry : a->second)
      if (matcher.matches(entry)) grants.push_back(&entry);
  if (!grants.empty()) return grants;
  // Without the application's own manifest its commands (bare names) are not
  // subject to the check.
  if (!parts_.has_app_manifest && !key.starts_with("plugin:")) return grants;
  return std::nullopt;
}

bool CommandAuthority::is_allowed(std::string_view key, std::string_view window_label, std::string_view webview_label,
                                  const CallOrigin& origin) const {
  CallMatcher matcher(window_label, webview_label, origin);
  if (auto d = parts_.denied.find(key); d != parts_.denied.end())
    for (const auto& entry : d->second)
      if (matcher.matches(entry)) return false;
  if (auto a = parts_.allowed.find(key); a != parts_.allowed.end())
    for (const auto& entry : a->second)
      if (matcher.matches(entry)) return true;
  return !parts_.has_app_manifest && !key.starts_with("plugin:");
}

}  // namespace fh::context
