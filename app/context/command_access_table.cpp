/*
 * Turns capabilities into two maps from command key to grants, one for allowed and one for denied,
 * and answers calls from them. resolve_capabilities compiles the label and URL patterns, lets
 * Resolver expand each permission reference down to manifest entries, and files the grants per
 * command through add_grant. lookup_grants reads the finished maps without changing them, and
 * admits reduces its answer to yes or no. The first error in resolving ends it, so a table is
 * never built from part of the capabilities.
 */
#include "app/context/command_access_table.h"

#include <algorithm>

namespace tavio::app::context {
namespace {

// Sets hold sets; a chain deeper than this is a loop.
constexpr int kMaxSetDepth = 8;

// `entry` points into the manifest table, which has to outlive it.
struct Resolved {
  std::string manifest;
  const PermissionEntry* entry;
};

class Resolver {
 public:
  explicit Resolver(const ManifestTable& manifests) : manifests_(manifests) {}

  // Walks sets depth first and appends the permissions it reaches to `out`. On failure `out` may
  // already hold some of them, so the caller drops it.
  std::expected<void, ContextError> expand(std::string_view reference, std::vector<Resolved>& out,
                                           int depth = 0) {
    // The caller's reference is depth 0; depth 8 still passes and depth 9 fails. Two sets that
    // name each other go round until then.
    if (depth > kMaxSetDepth)
      return fail("permission sets nest too deep at \"" + std::string(reference) + "\"");
    auto colon = reference.find(':');
    if (colon == std::string_view::npos)
      return fail("\"" + std::string(reference) + "\" names no manifest");
    std::string_view name = reference.substr(0, colon);
    std::string_view identifier = reference.substr(colon + 1);
    auto m = manifests_.find(name);
    if (m == manifests_.end()) return fail("no manifest \"" + std::string(name) + "\"");
    const PluginManifest& manifest = m->second;
    // A permission wins over a set of the same name.
    if (const PermissionEntry* entry = manifest.permission(identifier)) {
      out.push_back({std::string(name), entry});
      return {};
    }
    const PermissionGroup* group = manifest.set(identifier);
    if (!group && identifier == "default" && manifest.default_set) group = &*manifest.default_set;
    if (!group)
      return fail("manifest \"" + std::string(name) + "\" has no permission or set \"" +
                  std::string(identifier) + "\"");
    // A bare member belongs to the manifest at hand: "allow-one" in "p" becomes "p:allow-one". A
    // member with a colon can reach into another manifest.
    for (const auto& member : group->permissions) {
      std::string qualified =
          member.find(':') == std::string::npos ? std::string(name) + ":" + member : member;
      if (auto ok = expand(qualified, out, depth + 1); !ok) return ok;
    }
    return {};
  }

 private:
  static std::unexpected<ContextError> fail(std::string message) {
    return std::unexpected(ContextError(std::move(message)));
  }
  const ManifestTable& manifests_;
};

bool same_patterns(const std::vector<GlobPattern>& a, const std::vector<GlobPattern>& b) {
  // Patterns compare by text and position; lists of different length are unequal.
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const GlobPattern& x, const GlobPattern& y) { return x.text() == y.text(); });
}

bool same_grant(const CommandGrant& a, const CommandGrant& b) {
  // Both sides must be local or both remote before the URLs are read, since a local context has
  // none.
  bool same_context =
      a.context.is_local() == b.context.is_local() &&
      (a.context.is_local() || a.context.remote_url->text() == b.context.remote_url->text());
  return same_context && same_patterns(a.windows, b.windows) &&
         same_patterns(a.webviews, b.webviews) && a.scope == b.scope;
}

// Granting the same thing twice (a set and one of its members) changes nothing; keep one.
void add_grant(CommandAccessTable::GrantMap& map, std::string key, const CommandGrant& grant) {
  // Creates the list for a new key. An empty list has no equal grant, so a key in the map ends up
  // with at least one.
  auto& grants = map[std::move(key)];
  if (std::none_of(grants.begin(), grants.end(),
                   [&](const CommandGrant& g) { return same_grant(g, grant); })) {
    grants.push_back(grant);
  }
}

std::expected<std::vector<GlobPattern>, ContextError> compile_all(
    const std::vector<std::string>& patterns) {
  std::vector<GlobPattern> out;
  for (const auto& p : patterns) {
    auto compiled = GlobPattern::compile(p);
    if (!compiled) return std::unexpected(compiled.error());
    out.push_back(std::move(*compiled));
  }
  return out;
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view text) {
  // False for an empty list: a grant that names no web views matches none by that route.
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const GlobPattern& p) { return p.matches(text); });
}

}  // namespace

std::vector<const CommandGrant*> CommandAccessTable::lookup_grants(std::string_view key,
                                                                   std::string_view window_label,
                                                                   std::string_view webview_label,
                                                                   CallOrigin origin) const {
  std::vector<const CommandGrant*> out;
  // A denial counts by key alone; its windows and origin are not looked at.
  if (parts_.denied.contains(key)) return out;
  auto it = parts_.allowed.find(key);
  if (it == parts_.allowed.end()) return out;
  for (const auto& grant : it->second) {
    bool context_fits = grant.context.is_local()
                            ? origin.local
                            : !origin.local && grant.context.remote_url->matches(origin.url);
    if (!context_fits) continue;
    // Either label is enough, so a matching window admits the call whatever its web view is
    // called.
    if (any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label)) {
      out.push_back(&grant);
    }
  }
  return out;
}

bool CommandAccessTable::admits(const shell::AccessRequest& request) const {
  CallOrigin origin =
      request.local ? CallOrigin::own_pages() : CallOrigin::remote(request.origin_url);
  return !lookup_grants(request.key, request.window_label, request.webview_label, origin).empty();
}

const PluginManifest* CommandAccessTable::manifest(std::string_view plugin) const {
  auto it = parts_.manifests.find(plugin);
  return it == parts_.manifests.end() ? nullptr : &it->second;
}

std::expected<CommandAccessTable::Parts, ContextError> resolve_capabilities(
    ManifestTable manifests, const std::vector<Capability>& capabilities) {
  CommandAccessTable::Parts parts;
  Resolver resolver(manifests);
  for (const auto& capability : capabilities) {
    auto windows = compile_all(capability.windows);
    if (!windows) return std::unexpected(windows.error());
    auto webviews = compile_all(capability.webviews);
    if (!webviews) return std::unexpected(webviews.error());
    std::vector<GrantContext> contexts;
    // No remote URL means one local context. A capability with remote URLs gets contexts for those
    // only and grants the program's own pages nothing.
    if (capability.remote_urls.empty()) contexts.push_back(GrantContext{});
    for (const auto& url : capability.remote_urls) {
      auto pattern = GlobPattern::compile(url);
      if (!pattern) return std::unexpected(pattern.error());
      contexts.push_back(GrantContext{std::move(*pattern)});
    }
    std::vector<Resolved> entries;
    for (const auto& reference : capability.permissions) {
      if (auto ok = resolver.expand(reference, entries); !ok) {
        return std::unexpected(
            ContextError("capability \"" + capability.identifier + "\": " + ok.error().message()));
      }
    }
    for (const auto& context : contexts) {
      CommandGrant grant{context, *windows, *webviews, std::nullopt};
      // `manifest` is where the entry was found, not the name in the capability's reference: an
      // event entry reached through "core:default" is filed under "plugin:event|".
      for (const auto& [manifest, entry] : entries) {
        for (const auto& c : entry->allowed_commands)
          add_grant(parts.allowed, "plugin:" + manifest + "|" + c, grant);
        for (const auto& c : entry->denied_commands)
          add_grant(parts.denied, "plugin:" + manifest + "|" + c, grant);
      }
    }
  }
  // Moved only now, because the resolver and the entries refer to this table throughout the loop.
  parts.manifests = std::move(manifests);
  return parts;
}

std::expected<std::shared_ptr<const CommandAccessTable>, ContextError> build_command_access() {
  auto parts = resolve_capabilities(build_manifest_table(), built_in_capabilities());
  if (!parts) return std::unexpected(parts.error());
  return std::make_shared<const CommandAccessTable>(std::move(*parts));
}

}  // namespace tavio::app::context
