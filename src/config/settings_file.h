#pragma once

// The reader of the optional settings file "config.json" that sits next to the executable.
//
// DecodeSettingsBytes turns the file's bytes into UTF-8 text: a UTF-8, UTF-16 (LE/BE) or UTF-32
// (LE/BE) byte-order mark is honoured and dropped, and whatever cannot be decoded becomes U+FFFD.
//
// ReadSettingsText reads that text as exactly one JSON value, an object or null. Of the object only
// the members "host", "key", "relay" and "api" count, matched with case; each must be a string or
// null (null leaves it absent), the later of two wins, and every other member is skipped whatever it
// holds. Comments, trailing commas, anything after the value and nesting deeper than 64 levels are
// refused. A refusal is a Failure `FailureType::kJsonException` whose message says what is wrong and at
// which line and column (characters, counted from 1).
//
// ReadReleaseSetting reads the optional member "release" of text that ReadSettingsText accepted:
// an object with the strings "version" (digits and dots), "sha256-aarch64" and "sha256-x86_64"
// (64 hexadecimal digits each), all three or none; other members inside it are skipped. null
// leaves it absent, as for the other members.

#include <optional>
#include <string>
#include <string_view>

#include "config/rustdesk_config.h"

namespace Vantrell {

std::string DecodeSettingsBytes(std::string_view bytes);

// The record read, with absent members where the file has none; nullopt for the literal null.
std::optional<RustDeskConfig> ReadSettingsText(std::string_view text);

// The RustDesk release to install in place of the built-in one.
struct ReleaseSetting {
  std::string version;
  std::string sha256Aarch64;
  std::string sha256X86_64;

  bool operator==(const ReleaseSetting&) const = default;
};

struct ReleaseSettingRead {
  // Absent when the member is absent, null or not valid.
  std::optional<ReleaseSetting> release;
  // What is wrong with a member that is present but not valid; empty otherwise.
  std::string problem;
};

ReleaseSettingRead ReadReleaseSetting(std::string_view text);

}  // namespace Vantrell
