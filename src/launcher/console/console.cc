/*
 * Carries text between UTF-8, used inside the launcher, and the console's encoding. That encoding
 * is chosen once from the locale variables and then kept. When it is UTF-8, output goes out
 * unchanged and input only has its ill-formed sequences replaced; otherwise both directions go
 * through iconv. A ConsoleLock holds one mutex for both standard streams, so writers that take it
 * do not mix their text even when a write needs several system calls.
 */
#include "launcher/console/console.h"

#include <cerrno>
#include <cstdlib>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "base/text.h"
#include "launcher/console/terminal.h"

namespace Vantrell {

namespace {

// Case, "-" and "_" do not count, so "utf-8", "UTF8" and "Utf_8" all match.
bool NamesUtf8(std::string_view charset) {
  std::string compact;
  for (char c : charset) {
    if (c != '-' && c != '_') {
      compact += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return compact == "UTF8";
}

// Both directions are tried, since output converts from UTF-8 and input converts to it.
bool IconvCanConvert(const std::string& charset) {
  iconv_t to = iconv_open(charset.c_str(), "UTF-8");
  if (to == reinterpret_cast<iconv_t>(-1)) {
    return false;
  }
  iconv_close(to);
  iconv_t from = iconv_open("UTF-8", charset.c_str());
  if (from == reinterpret_cast<iconv_t>(-1)) {
    return false;
  }
  iconv_close(from);
  return true;
}

// Every spelling of UTF-8, and any charset iconv cannot handle, becomes exactly "UTF-8", the
// string IsUtf8Console compares with.
std::string ChooseConsoleEncoding() {
  const std::string named = CharsetFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
  if (named.empty() || NamesUtf8(named) || !IconvCanConvert(named)) {
    return "UTF-8";
  }
  return named;
}

bool IsUtf8Console() { return ConsoleEncoding() == "UTF-8"; }

// Converts with iconv; an input sequence it cannot take is replaced and skipped.
std::string Convert(const std::string& from, const std::string& to, std::string_view input,
                    std::string_view replacement, size_t (*skipLength)(std::string_view)) {
  iconv_t converter = iconv_open(to.c_str(), from.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    // Without a converter the input is passed on unconverted rather than lost.
    return std::string(input);
  }
  std::string output;
  output.reserve(input.size());
  std::string buffer(4096, '\0');
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  while (inLeft > 0) {
    char* out = buffer.data();
    size_t outLeft = buffer.size();
    // iconv moves in and inLeft past what it has read, and out and outLeft past what it has
    // written. E2BIG only means that the buffer is full: its contents are already appended, and
    // the next turn starts with the whole buffer again.
    const size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    output.append(buffer.data(), buffer.size() - outLeft);
    if (result == static_cast<size_t>(-1) && errno != E2BIG) {
      // EILSEQ or EINVAL: the next input sequence cannot be converted.
      const size_t skip = std::min(inLeft, skipLength(std::string_view(in, inLeft)));
      in += skip;
      inLeft -= skip;
      output += replacement;
    }
  }
  char* out = buffer.data();
  size_t outLeft = buffer.size();
  // A null input makes iconv write whatever bytes return a stateful encoding to its initial state;
  // without them the output could end in a shifted state.
  iconv(converter, nullptr, nullptr, &out, &outLeft);
  output.append(buffer.data(), buffer.size() - outLeft);
  iconv_close(converter);
  return output;
}

// Character lengths in the console's charset are not known here, so decoding tries again one byte
// further on.
size_t OneByte(std::string_view) { return 1; }

// Passes over the continuation bytes (10xxxxxx), so a character the console lacks gives one "?"
// instead of one per byte: C3 A9 is skipped as 2 bytes. The result is at least 1, which keeps
// Convert moving forward.
size_t OneUtf8Character(std::string_view text) {
  size_t length = 1;
  while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
    ++length;
  }
  return length;
}

// The character that starts with a byte of 0x80 or above at `at`: its length when it is
// well-formed, else the length of its maximal ill-formed subpart (at least one byte).
struct Utf8Character {
  size_t length;
  bool wellFormed;
};

Utf8Character NextUtf8Character(std::string_view bytes, size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  size_t length = 0;
  // The range for the second byte only. E0 and F0 raise its lower bound to shut out overlong
  // forms, ED lowers the upper bound to shut out surrogates, and F4 lowers it to stay within
  // U+10FFFF.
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
  // 80 to C1 and F5 to FF cannot begin a character.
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
  // For E2 82 41 the loop stops at the third byte and the result is {2, false}, so the caller goes
  // on at 41 and does not swallow it.
  return {valid, valid == length};
}

int DescriptorOf(ConsoleStream stream) {
  return stream == ConsoleStream::StandardOutput ? STDOUT_FILENO : STDERR_FILENO;
}

std::mutex& ConsoleMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// On a terminal the mere presence of noColor turns colours off, even when it is empty. Elsewhere
// noColor is not looked at and colourForce decides alone.
bool DecideColours(bool outputIsTerminal, const char* noColor, const char* colourForce) {
  if (outputIsTerminal) {
    return noColor == nullptr;
  }
  return colourForce != nullptr && (EqualsIgnoringCase(colourForce, "1") || EqualsIgnoringCase(colourForce, "true"));
}

bool ColoursAllowed() {
  // Decided at the first call; later changes to the environment or to standard output have no
  // effect.
  static const bool allowed =
      DecideColours(IsTerminal(STDOUT_FILENO), std::getenv("NO_COLOR"), std::getenv("CLICOLOR_FORCE"));
  return allowed;
}

// The first value that is not blank decides alone, even if it names no charset: "C" in lcAll gives
// an empty result whatever lang holds. "de_DE.ISO-8859-15@euro" gives "ISO-8859-15".
std::string CharsetFromLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* value : {lcAll, lcMessages, lang}) {
    if (value == nullptr || IsBlankText(value)) {
      continue;
    }
    std::string_view locale(value);
    const size_t dot = locale.find('.');
    if (dot == std::string_view::npos) {
      return {};
    }
    std::string_view charset = locale.substr(dot + 1);
    charset = charset.substr(0, charset.find('@'));
    return std::string(charset);
  }
  return {};
}

const std::string& ConsoleEncoding() {
  static const std::string encoding = ChooseConsoleEncoding();
  return encoding;
}

// Each ill-formed piece becomes one U+FFFD: the bytes 41 E2 82 42 give "A", U+FFFD and "B".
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

std::string EncodeForConsole(std::string_view utf8) {
  if (IsUtf8Console()) {
    return std::string(utf8);
  }
  return Convert("UTF-8", ConsoleEncoding(), utf8, "?", OneUtf8Character);
}

std::string DecodeFromConsole(std::string_view bytes) {
  if (IsUtf8Console()) {
    return DecodeUtf8Lossy(bytes);
  }
  return Convert(ConsoleEncoding(), "UTF-8", bytes, "\xEF\xBF\xBD", OneByte);
}

ConsoleLock::ConsoleLock() : lock_(ConsoleMutex()) {}

// write may take only part of the bytes, so the loop goes on with the rest, and a call interrupted
// by a signal is repeated. After a false result, some of the bytes may already be out.
bool ConsoleLock::WriteBytes(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool ConsoleLock::Write(ConsoleStream stream, std::string_view utf8) {
  if (IsUtf8Console()) {
    return WriteBytes(DescriptorOf(stream), utf8);
  }
  return WriteBytes(DescriptorOf(stream), EncodeForConsole(utf8));
}

bool IsWellFormedUtf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  size_t i = 0;
  while (i < size) {
    // ASCII runs 64 bytes at a time (a child's output may be gigabytes), then eight.
    constexpr size_t kBlock = 64;
    while (i + kBlock <= size) {
      std::uint64_t any = 0;
      for (size_t k = 0; k < kBlock; k += sizeof any) {
        std::uint64_t part = 0;
        std::memcpy(&part, data + i + k, sizeof part);
        any |= part;
      }
      // The mask picks the top bit of each byte, so one test on the combined words tells whether
      // any of the 64 bytes is not ASCII. Byte order does not matter, as the mask is the same for
      // each byte.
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
    // Past this point the byte at i is 0x80 or above, as NextUtf8Character requires.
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

// Two well-formed parts make a well-formed whole, wherever the split lies.
std::string DecodeOwnedFromConsole(std::string bytes, size_t wellFormedPrefix) {
  // Only the bytes after the prefix are tested, so the caller must be sure of the prefix itself.
  // The min keeps substr from throwing when the prefix is longer than bytes. If the test fails,
  // the whole text is decoded, prefix included.
  if (IsUtf8Console() && IsWellFormedUtf8(std::string_view(bytes).substr(std::min(wellFormedPrefix, bytes.size())))) {
    return bytes;
  }
  return DecodeFromConsole(bytes);
}

}  // namespace Vantrell
