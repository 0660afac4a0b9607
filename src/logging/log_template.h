#pragma once

// Message templates of the logging facility: holes filled by position, and the text of each value.
//
// With no arguments a template is the message as it stands. With arguments, "{{" and "}}" stand for
// single braces, and each hole "{Name[,alignment][:format]}" takes the next argument, whatever its
// name. A "{" that no "}" follows, and a single "}", are kept as they are; "{}" is a hole without a
// name. Alignment pads with blanks (left when positive, right when negative); the format is ignored.
// Values become text without regard to any locale.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "logging/logging.h"

namespace Vantrell {

// Appends the message. Throws a Failure (`FailureType::kFormatException`) for a hole without an
// argument or an alignment that is no number, and lets through whatever a value's own conversion
// throws; `text` then holds part of the message.
void AppendMessage(std::string& text, std::optional<std::string_view> messageTemplate, std::span<const LogValue> args);

// Appends the value's text: absent "(null)", lists joined by ", ", integers in decimal, floating
// numbers as the shortest text that reads back the same, truth values "True" and "False".
void AppendValueText(std::string& text, const LogValue& value);

}  // namespace Vantrell
