#include "config/client_config_members.h"

#include <span>

#include "system/sha256.h"

// Failures come back as results: a file of someone else's must never end the run.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace Vantrell {

std::optional<OptionsMembers> ReadOptionsMembers(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    return std::nullopt;
  }
  const toml::table* options = parsed.table()["options"].as_table();
  if (options == nullptr) {
    return std::nullopt;
  }
  OptionsMembers members;
  for (const auto& [name, value] : *options) {
    if (const toml::value<std::string>* member = value.as_string()) {
      members.emplace(std::string(name.str()), member->get());
    }
  }
  return members;
}

bool HoldsMembers(const OptionsMembers& held, const OptionsMembers& wanted) {
  for (const auto& [name, value] : wanted) {
    const auto found = held.find(name);
    if (found == held.end() || found->second != value) {
      return false;
    }
  }
  return true;
}

std::string MembersDigest(const OptionsMembers& members) {
  Sha256 digest;
  // Each name and value ends in a NUL, which TOML text cannot hold unescaped: no two sets of members
  // give the same bytes.
  for (const auto& [name, value] : members) {
    for (const std::string* part : {&name, &value}) {
      digest.Update(std::span<const char>(part->c_str(), part->size() + 1));
    }
  }
  return digest.FinishHex();
}

}  // namespace Vantrell
