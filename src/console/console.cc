/*
 * Converts text between UTF-8 and the console's character set and writes it under one process-wide
 * lock. The encoding and the colour decision are worked out from the environment on first use and
 * kept in function-local statics, so later changes to the variables have no effect. Both
 * directions go through Convert, which a UTF-8 console bypasses.
 */
#include "console/console.h"

#include <iconv.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include <algorithm>
#include <cctype>

#include "base/fd_io.h"
#include "base/text.h"
#include "base/utf8.h"
#include "console/terminal.h"

namespace Vantrell {

namespace {

// "utf-8", "UTF_8" and "utf8" all shrink to "UTF8", so ChooseConsoleEncoding returns the one
// spelling "UTF-8" that IsUtf8Console compares with.
bool NamesUtf8(std::string_view charset) {
  std::string compact;
  for (char c : charset) {
    if (c != '-' && c != '_') {
      compact += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return compact == "UTF8";
}

// Both directions are tried because writing needs one and decoding the other; iconv_open takes the
// target first.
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
    const size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    output.append(buffer.data(), buffer.size() - outLeft);
    // E2BIG only means the buffer is full: its content is already appended, and the next pass
    // continues where iconv left the input. The skip is capped at inLeft because the unsigned
    // count would otherwise wrap. The replacement is appended unconverted, so it must already be
    // in the target encoding.
    if (result == static_cast<size_t>(-1) && errno != E2BIG) {
      // EILSEQ or EINVAL: the next input sequence cannot be converted.
      const size_t skip = std::min(inLeft, skipLength(std::string_view(in, inLeft)));
      in += skip;
      inLeft -= skip;
      output += replacement;
    }
  }
  // A null input makes iconv write what returns a stateful encoding such as ISO-2022-JP to its
  // initial state; without it, later console text could be misread.
  char* out = buffer.data();
  size_t outLeft = buffer.size();
  iconv(converter, nullptr, nullptr, &out, &outLeft);
  output.append(buffer.data(), buffer.size() - outLeft);
  iconv_close(converter);
  return output;
}

// Decoding resumes at the very next byte, so each byte skipped yields its own U+FFFD.
size_t OneByte(std::string_view) { return 1; }

int DescriptorOf(ConsoleStream stream) {
  return stream == ConsoleStream::StandardOutput ? STDOUT_FILENO : STDERR_FILENO;
}

std::mutex& ConsoleMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool DecideColours(bool outputIsTerminal, const char* noColor, const char* colourForce) {
  if (outputIsTerminal) {
    return noColor == nullptr;
  }
  return colourForce != nullptr && (EqualsIgnoringCase(colourForce, "1") || EqualsIgnoringCase(colourForce, "true"));
}

bool ColoursAllowed() {
  static const bool allowed =
      DecideColours(IsTerminal(STDOUT_FILENO), std::getenv("NO_COLOR"), std::getenv("CLICOLOR_FORCE"));
  return allowed;
}

std::string CharsetFromLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  // The first value that is not blank decides, even without a character set: LC_ALL=C with
  // LANG=de_DE.ISO-8859-1 gives an empty name. "de_DE.ISO-8859-15@euro" gives "ISO-8859-15".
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

std::string EncodeForConsole(std::string_view utf8) {
  if (IsUtf8Console()) {
    return std::string(utf8);
  }
  return Convert("UTF-8", ConsoleEncoding(), utf8, "?", Utf8SequenceLength);
}

std::string DecodeFromConsole(std::string_view bytes) {
  if (IsUtf8Console()) {
    return DecodeUtf8Lossy(bytes);
  }
  return Convert(ConsoleEncoding(), "UTF-8", bytes, "\xEF\xBF\xBD", OneByte);
}

// The mutex is not recursive, so a thread must not create a second ConsoleLock while its first is
// alive.
ConsoleLock::ConsoleLock() : lock_(ConsoleMutex()) {}

// Being static, this takes no lock itself; the caller must hold one to keep its output together.
bool ConsoleLock::WriteBytes(int descriptor, std::string_view bytes) { return WriteAll(descriptor, bytes) == 0; }

bool ConsoleLock::Write(ConsoleStream stream, std::string_view utf8) {
  if (IsUtf8Console()) {
    return WriteBytes(DescriptorOf(stream), utf8);
  }
  return WriteBytes(DescriptorOf(stream), EncodeForConsole(utf8));
}

std::string DecodeOwnedFromConsole(std::string bytes) {
  // Returning the parameter moves it; malformed bytes take the replacing path below.
  if (IsUtf8Console() && IsWellFormedUtf8(bytes)) {
    return bytes;
  }
  return DecodeFromConsole(bytes);
}

}  // namespace Vantrell
