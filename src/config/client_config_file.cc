#include "config/client_config_file.h"

namespace Vantrell {

namespace {

constexpr std::string_view kPublicRendezvousServers = "rs-ny.rustdesk.com,rs-sg.rustdesk.com,rs-cn.rustdesk.com";

// TOML's control characters: U+0000 to U+001F and U+007F.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string TomlString(std::string_view value) {
  bool literal = true;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || (IsControl(byte) && c != '\t')) {
      literal = false;
    }
  }
  if (literal) {
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted += '\'';
    quoted += value;
    quoted += '\'';
    return quoted;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string quoted = "\"";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\b':
        quoted += "\\b";
        break;
      case '\f':
        quoted += "\\f";
        break;
      default:
        if (IsControl(byte)) {
          quoted += "\\u00";
          quoted += kHex[byte >> 4];
          quoted += kHex[byte & 0xF];
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace

std::string ClientConfigFolder(const std::string& home) {
  std::string path = home;
  for (const FolderBelow& folder : kClientConfigFolders) {
    path = PathBelow(path, folder.name);
  }
  return path;
}

std::string ClientConfigPath(const std::string& home) {
  return PathBelow(ClientConfigFolder(home), kClientConfigFileName);
}

std::string ClientConfigText(const RustDeskConfig& config) {
  const std::string host = TomlString(config.Host.value_or(""));
  std::string text;
  text += "rendezvous_server = " + host + "\r\n";
  text += "nat_type = 1\r\n";
  text += "serial = 3\r\n";
  text += "\r\n";
  text += "[options]\r\n";
  text += "key = " + TomlString(config.Key.value_or("")) + "\r\n";
  text += "relay-server = " + TomlString(config.RelayServer.value_or("")) + "\r\n";
  text += "allow-remote-config-modification = 'Y'\r\n";
  text += "custom-rendezvous-server = " + host + "\r\n";
  text += "verification-method = 'use-permanent-password'\r\n";
  text += "rendezvous-servers = '";
  text += kPublicRendezvousServers;
  text += "'";
  return text;
}

}  // namespace Vantrell
