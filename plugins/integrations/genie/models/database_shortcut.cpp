/*
 * Finds the server's host for this installation. The steps run in order: database_shortcut_path
 * picks the file, read_database_shortcut loads and parses it, and genie_host_of cuts the host from
 * the server path and checks it. A missing server path is not an error and ends as "localhost".
 */
#include "plugins/integrations/genie/models/database_shortcut.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "plugins/integrations/genie/api/xml_reader.h"

namespace tavio::genie {
namespace {

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Dot-separated labels of letters, digits and inner hyphens (an IPv4 address is one too).
bool is_plain_host(std::string_view host) {
  // These are the DNS length limits: 253 characters for a whole name and, below, 63 for one label.
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = host.find('.', start);
    // For "a..b" the first label is "a", and the second starts on the next dot and is empty, so
    // the name is refused. A trailing dot fails the same way, since the label after it is empty.
    auto label = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!is_label_char(c)) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::expected<DatabaseShortcut, std::string> DatabaseShortcut::deserialize(std::string_view text) {
  auto doc = XmlDocument::parse(text);
  if (!doc) return std::unexpected(doc.error());
  DatabaseShortcut out;
  for (auto attr : doc->root().attributes()) {
    // Only the root's attributes are looked at, and the name must match in case.
    if (std::string_view(attr.name()) != "server_path") continue;
    // The parsed value still holds its entities, so `a&amp;b:1` becomes `a&b:1` only here.
    auto value = decode_xml_entities(attr.value());
    if (!value) return std::unexpected(value.error() + " in attribute `server_path`");
    out.server_path = std::move(*value);
    break;
  }
  return out;
}

std::optional<std::filesystem::path> database_shortcut_path() {
  if (const char* file = std::getenv("TAVIO_GENIE_LINK_FILE"); file != nullptr && *file != '\0') {
    return std::filesystem::path(file);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home) / "Genie" / "Client" / "Database" / "EnginedServer.4DLink";
}

std::expected<DatabaseShortcut, GenieError> read_database_shortcut(
    const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(GenieError::internal("cannot read the database shortcut file"));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    return std::unexpected(GenieError::internal("cannot read the database shortcut file"));
  }
  // An empty file gives empty text, which is refused here as an unreadable document.
  auto shortcut = DatabaseShortcut::deserialize(text.str());
  if (!shortcut) return std::unexpected(GenieError::xml_deserialize(shortcut.error()));
  return std::move(*shortcut);
}

std::expected<std::string, GenieError> genie_host_of(const DatabaseShortcut& shortcut) {
  if (!shortcut.server_path) return std::string("localhost");
  std::string_view path = *shortcut.server_path;
  // Without a colon the whole path is the host, as in "server"; ":19812" leaves an empty host. The
  // bracketed "[::1]:19812" is cut to "[" and refused below.
  auto host = path.substr(0, path.find(':'));
  if (host.empty()) return std::string("localhost");
  if (!is_plain_host(host)) {
    return std::unexpected(
        GenieError::invalid_input("The database shortcut names an invalid server host"));
  }
  return std::string(host);
}

}  // namespace tavio::genie
