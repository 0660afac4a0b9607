#include "base/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Vantrell {

namespace {

using namespace std::string_view_literals;

constexpr char32_t kReplacementCharacter = 0xFFFD;

// The character that starts with a byte of 0x80 or above at `at`: its length when it is
// well-formed, else the length of its maximal ill-formed subpart (at least one byte).
struct Utf8Character {
  size_t length;
  bool wellFormed;
};

Utf8Character NextUtf8Character(std::string_view bytes, size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  if (length == 0) {
    return {1, false};
  }
  size_t valid = 1;
  while (valid < length && at + valid < bytes.size()) {
    const auto next = static_cast<unsigned char>(bytes[at + valid]);
    const unsigned char min = valid == 1 ? low : 0x80;
    const unsigned char max = valid == 1 ? high : 0xBF;
    if (next < min || next > max) {
      break;
    }
    ++valid;
  }
  return {valid, valid == length};
}

enum class ByteOrder { LittleEndian, BigEndian };

char32_t CodeUnit(std::string_view bytes, size_t width, ByteOrder order) {
  char32_t unit = 0;
  for (size_t i = 0; i < width; ++i) {
    const size_t index = order == ByteOrder::BigEndian ? i : width - 1 - i;
    unit = (unit << 8) | static_cast<unsigned char>(bytes[index]);
  }
  return unit;
}

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

std::string FromUtf16(std::string_view bytes, ByteOrder order) {
  std::string text;
  text.reserve(bytes.size());
  size_t i = 0;
  while (i + 2 <= bytes.size()) {
    const char32_t unit = CodeUnit(bytes.substr(i), 2, order);
    i += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 2 <= bytes.size()) {
      const char32_t next = CodeUnit(bytes.substr(i), 2, order);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 2;
        AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        continue;
      }
    }
    AppendUtf8(text, IsSurrogate(unit) ? kReplacementCharacter : unit);
  }
  if (i < bytes.size()) {
    AppendUtf8(text, kReplacementCharacter);
  }
  return text;
}

std::string FromUtf32(std::string_view bytes, ByteOrder order) {
  std::string text;
  text.reserve(bytes.size());
  size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4) {
    const char32_t c = CodeUnit(bytes.substr(i), 4, order);
    AppendUtf8(text, c > 0x10FFFF || IsSurrogate(c) ? kReplacementCharacter : c);
  }
  if (i < bytes.size()) {
    AppendUtf8(text, kReplacementCharacter);
  }
  return text;
}

}  // namespace

size_t Utf8SequenceLength(std::string_view text) {
  size_t length = 1;
  while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
    ++length;
  }
  return length;
}

std::string DecodeUtf8Lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  size_t i = 0;
  const size_t size = bytes.size();
  while (i < size) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      const size_t start = i;
      while (i < size && static_cast<unsigned char>(bytes[i]) < 0x80) {
        ++i;
      }
      text.append(bytes.substr(start, i - start));
      continue;
    }
    const Utf8Character character = NextUtf8Character(bytes, i);
    if (character.wellFormed) {
      text.append(bytes.substr(i, character.length));
    } else {
      text += kReplacement;
    }
    i += character.length;
  }
  return text;
}

std::string DecodeUtf8WithoutControls(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const std::string decoded = DecodeUtf8Lossy(bytes);
  std::string text;
  text.reserve(decoded.size());
  for (size_t i = 0; i < decoded.size(); ++i) {
    const auto byte = static_cast<unsigned char>(decoded[i]);
    if (byte < 0x20 || byte == 0x7F) {
      text += kReplacement;
    } else if (byte == 0xC2 && i + 1 < decoded.size() && static_cast<unsigned char>(decoded[i + 1]) <= 0x9F) {
      // U+0080 to U+009F; the decoded text is well-formed, so 0xC2 always leads a character.
      text += kReplacement;
      ++i;
    } else {
      text += decoded[i];
    }
  }
  return text;
}

bool IsWellFormedUtf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  size_t i = 0;
  while (i < size) {
    // ASCII runs 64 bytes at a time (a child's output may be megabytes), then eight.
    constexpr size_t kBlock = 64;
    while (i + kBlock <= size) {
      std::uint64_t any = 0;
      for (size_t k = 0; k < kBlock; k += sizeof any) {
        std::uint64_t part = 0;
        std::memcpy(&part, data + i + k, sizeof part);
        any |= part;
      }
      if ((any & 0x8080808080808080U) != 0) {
        break;
      }
      i += kBlock;
    }
    std::uint64_t word = 0;
    while (i + sizeof word <= size) {
      std::memcpy(&word, data + i, sizeof word);
      if ((word & 0x8080808080808080U) != 0) {
        break;
      }
      i += sizeof word;
    }
    while (i < size && data[i] < 0x80) {
      ++i;
    }
    if (i == size) {
      return true;
    }
    const Utf8Character character = NextUtf8Character(bytes, i);
    if (!character.wellFormed) {
      return false;
    }
    i += character.length;
  }
  return true;
}

size_t EndOfWholeCharacters(std::string_view bytes) {
  const size_t size = bytes.size();
  for (size_t back = 1; back <= std::min<size_t>(3, size); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if (byte < 0x80) {
      return size;
    }
    if (byte >= 0xC0) {
      const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      return length > back ? size - back : size;
    }
  }
  return size;
}

std::string DecodeWithByteOrderMark(std::string_view bytes) {
  // UTF-32 LE before UTF-16 LE: its mark begins with the same two bytes.
  if (bytes.starts_with("\xEF\xBB\xBF"sv)) {
    return DecodeUtf8Lossy(bytes.substr(3));
  }
  if (bytes.starts_with("\xFF\xFE\0\0"sv)) {
    return FromUtf32(bytes.substr(4), ByteOrder::LittleEndian);
  }
  if (bytes.starts_with("\0\0\xFE\xFF"sv)) {
    return FromUtf32(bytes.substr(4), ByteOrder::BigEndian);
  }
  if (bytes.starts_with("\xFF\xFE"sv)) {
    return FromUtf16(bytes.substr(2), ByteOrder::LittleEndian);
  }
  if (bytes.starts_with("\xFE\xFF"sv)) {
    return FromUtf16(bytes.substr(2), ByteOrder::BigEndian);
  }
  return DecodeUtf8Lossy(bytes);
}

char32_t CodePointAt(std::string_view text, size_t offset) {
  const auto lead = static_cast<unsigned char>(text[offset]);
  if (lead < 0x80) {
    return lead;
  }
  const Utf8Character character = NextUtf8Character(text, offset);
  if (!character.wellFormed) {
    return kReplacementCharacter;
  }
  char32_t c = lead & (0x7Fu >> character.length);
  for (size_t i = 1; i < character.length; ++i) {
    c = (c << 6) | (static_cast<unsigned char>(text[offset + i]) & 0x3Fu);
  }
  return c;
}

void AppendUtf8(std::string& text, char32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (c >> 18));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace Vantrell
