#pragma once
// The 4D database shortcut document of a Genie client installation, which names the database
// server as "host:port" in its root's `server_path` attribute.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/integrations/genie/api/error.h"

namespace tavio::genie {

struct DatabaseShortcut {
  std::optional<std::string> server_path;  // kept whole, port included

  // A read failure when the text is not a well-formed XML document with a root element, or
  // when the attribute holds an entity other than the predefined ones. Logs nothing.
  static std::expected<DatabaseShortcut, std::string> deserialize(std::string_view text);
};

// TAVIO_GENIE_LINK_FILE when set and not empty, else
// $HOME/Genie/Client/Database/EnginedServer.4DLink. Nothing when neither can be formed.
std::optional<std::filesystem::path> database_shortcut_path();

// Reads and parses the file: Internal when it cannot be read, XmlDeserialize when it is not
// a readable shortcut document.
std::expected<DatabaseShortcut, GenieError> read_database_shortcut(
    const std::filesystem::path& path);

// The Genie server's host: the server path before its first colon, "localhost" when there is
// no server path or no host in it. InvalidInput when the host is not a plain host name or
// IPv4 address: it goes into the URL that carries the password.
std::expected<std::string, GenieError> genie_host_of(const DatabaseShortcut& shortcut);

}  // namespace tavio::genie
