#pragma once
// UTF-8 text: decoding with replacement (of UTF-8, and of UTF-16 and UTF-32 behind a byte-order
// mark), checking, and cutting at whole characters. Malformed sequences become U+FFFD, one for each
// maximal ill-formed subpart.
#include <cstddef>
#include <string>
#include <string_view>

namespace Vantrell {

// Malformed sequences become U+FFFD, one for each maximal ill-formed subpart.
std::string DecodeUtf8Lossy(std::string_view bytes);

// DecodeUtf8Lossy, and every control character (C0, DEL, C1) becomes U+FFFD as well: for text from
// outside, such as a server's, that may reach a terminal, where it could otherwise send escape
// sequences.
std::string DecodeUtf8WithoutControls(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 throughout: what DecodeUtf8Lossy would leave unchanged.
bool IsWellFormedUtf8(std::string_view bytes);

// Where the last whole UTF-8 character of `bytes` ends: before a final sequence that its lead byte
// says is unfinished. A text cut there ends with a whole character, not with a U+FFFD made by the
// cut.
std::size_t EndOfWholeCharacters(std::string_view bytes);

// The length of the sequence `text` starts with: its lead byte and the continuation bytes after it
// (at least one byte).
std::size_t Utf8SequenceLength(std::string_view text);

// Text that may start with a byte-order mark: a UTF-8, UTF-16 (LE/BE) or UTF-32 (LE/BE) mark is
// honoured and dropped, and text without one is UTF-8. What cannot be decoded becomes U+FFFD: an
// unpaired surrogate, a UTF-32 unit beyond U+10FFFF, a unit cut short at the end.
std::string DecodeWithByteOrderMark(std::string_view bytes);

// The code point of the character that starts at `offset` (before the end); U+FFFD when the bytes
// there are not a well-formed character.
char32_t CodePointAt(std::string_view text, std::size_t offset);

// Appends the code point's UTF-8 form.
void AppendUtf8(std::string& text, char32_t c);

}  // namespace Vantrell
