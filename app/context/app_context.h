#pragma once
// The application context: everything the shell is built with (identity, the four windows,
// the content-security policy, the embedded pages, the asset-protocol scope, the deep-link
// scheme, the permission tables) plus the package and bundle information kept beside it.
// Made once at start-up from constants compiled into the program; immutable afterwards.
//
//   auto context = app::context::generate_context(app::context::embedded_assets());
//   if (!context) ...exit 101...
//   auto app = builder.build(std::move(context->shell), std::move(backend));

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "app/context/asset_table/embedded_assets.h"
#include "app/context/context_error.h"
#include "shell/context.h"

namespace tavio::app::context {

class CommandAccessTable;

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;     // empty: none
  std::string build_metadata;  // empty: none
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct BuildSettings {
  std::string frontend_dist;  // where the exported web build came from
  std::string dev_url;        // what windows load from during development
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::vector<std::string> external_binaries;
};

struct AppContext {
  // What the shell is built with. `shell.access` is the same table as `access` below;
  // `shell.assets` owns the embedded pages.
  shell::Context shell;
  std::string main_binary_name;
  PackageInfo package;
  std::vector<std::string> capabilities;  // identifiers in force, in order
  BuildSettings build;
  BundleSettings bundle;
  std::shared_ptr<const CommandAccessTable> access;
};

// Builds the context around `assets` (the record from embedded_assets(), moved in; null means
// no pages). Fails only on a defect of the built-in tables (a permission that names nothing,
// a window pattern that does not compile).
std::expected<AppContext, ContextError> generate_context(std::unique_ptr<EmbeddedAssets> assets);

// The embedded-asset record over the tables linked into the program.
std::unique_ptr<EmbeddedAssets> embedded_assets();

}  // namespace tavio::app::context
