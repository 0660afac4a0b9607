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

#include <optional>
#include <string>
#include <string_view>

#include "config/rustdesk_config.h"

namespace Vantrell {

std::string DecodeSettingsBytes(std::string_view bytes);

// The record read, with absent members where the file has none; nullopt for the literal null.
std::optional<RustDeskConfig> ReadSettingsText(std::string_view text);

}  // namespace Vantrell
