#pragma once

// Small text helpers. Texts are UTF-8; a "character" is one UTF-8 sequence, so lengths, cuts and
// edit distances never split a multi-byte character. A stray continuation byte joins the character
// before it; stray bytes that begin the text make one character together. White space and letter case are ASCII only:
// the texts compared are fixed English names and hex digits, whatever the user's language settings.

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace Vantrell {

// The text cut into its characters, in order.
std::vector<std::string_view> Characters(std::string_view text);
size_t CharacterCount(std::string_view text);

bool IsWhiteSpace(char c);
bool IsBlankText(std::string_view text);
std::string_view TrimWhiteSpace(std::string_view text);
// The text without any of the given bytes at its start and end, or at its end only.
std::string_view Trim(std::string_view text, std::string_view bytes);
std::string_view TrimEnd(std::string_view text, std::string_view bytes);
// The text without the line breaks ("\r", "\n") at its end.
std::string_view TrimLineEnd(std::string_view text);

bool EqualsIgnoringCase(std::string_view left, std::string_view right);
// Negative, zero or positive as left sorts before, with or after right, letter case ignored.
int CompareIgnoringCase(std::string_view left, std::string_view right);
// Byte offset of the first occurrence of needle in text, letter case ignored; npos when absent.
size_t FindIgnoringCase(std::string_view text, std::string_view needle);

// The whole text as a decimal number of the given type: digits only, after a "-" for a signed
// type; no "+", blank or other byte. Nullopt when the text is not such a number or it does not fit.
template <std::integral Number>
std::optional<Number> ParseDecimal(std::string_view text) {
  Number value{};
  const char* const end = text.data() + text.size();
  const std::from_chars_result result = std::from_chars(text.data(), end, value);
  if (text.empty() || result.ec != std::errc() || result.ptr != end) {
    return std::nullopt;
  }
  return value;
}

}  // namespace Vantrell
