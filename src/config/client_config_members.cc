#include "config/client_config_members.h"

#include <span>

#include "base/utf8.h"
#include "system/sha256.h"

// Failures come back as results: a file of someone else's must never end the run.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace Vantrell {

namespace {

// The test of toml++ 3.3 for non-ASCII white space reaches a point it marks unreachable (undefined
// behaviour) for these code points, so a text that holds one is never handed to it.
bool TomlCannotExamine(char32_t c) {
  return (c >= 0xA1 && c <= 0x499) || (c >= 0x2C5E && c <= 0x3057 && c != 0x3000) || (c >= 0xFB26 && c <= 0xFEFE);
}

char32_t CodePoint(std::string_view sequence) {
  const auto byte = [&](std::size_t index) {
    return static_cast<char32_t>(static_cast<unsigned char>(sequence[index]));
  };
  switch (sequence.size()) {
    case 1:
      return byte(0);
    case 2:
      return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
      return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
  }
}

// Well-formed UTF-8 without a code point that the TOML reader cannot examine.
bool ReadableAsToml(std::string_view text) {
  if (!IsWellFormedUtf8(text)) {
    return false;
  }
  for (std::size_t length = 0; !text.empty(); text.remove_prefix(length)) {
    length = Utf8SequenceLength(text);
    if (TomlCannotExamine(CodePoint(text.substr(0, length)))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<OptionsMembers> ReadOptionsMembers(std::string_view text) {
  if (!ReadableAsToml(text)) {
    return std::nullopt;
  }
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
