#include "config/settings_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "base/utf8.h"

namespace Vantrell {

namespace {

using namespace std::string_view_literals;
using Json = nlohmann::json;

constexpr std::size_t kMaximumDepth = 64;
constexpr char32_t kReplacementCharacter = 0xFFFD;

enum class ByteOrder { LittleEndian, BigEndian };

char32_t CodeUnit(std::string_view bytes, std::size_t width, ByteOrder order) {
  char32_t unit = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t index = order == ByteOrder::BigEndian ? i : width - 1 - i;
    unit = (unit << 8) | static_cast<unsigned char>(bytes[index]);
  }
  return unit;
}

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

std::string FromUtf16(std::string_view bytes, ByteOrder order) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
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
  std::size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4) {
    const char32_t c = CodeUnit(bytes.substr(i), 4, order);
    AppendUtf8(text, c > 0x10FFFF || IsSurrogate(c) ? kReplacementCharacter : c);
  }
  if (i < bytes.size()) {
    AppendUtf8(text, kReplacementCharacter);
  }
  return text;
}

// Hands the parser one byte at a time and keeps how far it has read, so that what the handler
// refuses can be placed in the text.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* at, const char** reach) : at_(at), reach_(reach) {}

  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    ++at_;
    *reach_ = at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char** reach_ = nullptr;
};

struct Member {
  std::string_view name;
  std::optional<std::string> RustDeskConfig::*field;
};

constexpr Member kMembers[] = {
    {"host", &RustDeskConfig::Host},
    {"key", &RustDeskConfig::Key},
    {"relay", &RustDeskConfig::RelayServer},
    {"api", &RustDeskConfig::API},
};

enum class ValueKind { Null, Boolean, Number, String, Object, Array, Binary };

std::string_view KindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::Null:
      return "null";
    case ValueKind::Boolean:
      return "a boolean";
    case ValueKind::Number:
      return "a number";
    case ValueKind::String:
      return "a string";
    case ValueKind::Object:
      return "an object";
    case ValueKind::Array:
      return "an array";
    case ValueKind::Binary:
      break;
  }
  return "binary data";
}

bool IsJsonWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t SkipWhiteSpace(std::string_view text, std::size_t offset) {
  while (offset < text.size() && IsJsonWhiteSpace(text[offset])) {
    ++offset;
  }
  return offset;
}

struct Refusal {
  std::size_t offset;
  std::string description;
};

// The parser's own message after its "[json.exception...] parse error at line L, column C: "
// prefix (its column counts bytes). What it last read is left out: that runs from the previous
// token on, white space included, and may be as long as the file.
std::string ParserDescription(const std::string& what, const std::string& lastToken) {
  std::string_view message = what;
  if (const std::size_t colon = message.find(": "); colon != std::string_view::npos) {
    message.remove_prefix(colon + 2);
  }
  std::string description(message);
  const std::string lastRead = "; last read: '" + lastToken + "'";
  if (const std::size_t at = description.find(lastRead); at != std::string::npos) {
    description.erase(at, lastRead.size());
  }
  return DecodeUtf8Lossy(description);
}

// Receives the parser's events and builds the record by the settings file's rules.
class SettingsHandler {
 public:
  SettingsHandler(std::string_view text, const char* const& reach) : text_(text), reach_(reach) {}

  bool null() { return Value(ValueKind::Null, nullptr); }
  bool boolean(bool) { return Value(ValueKind::Boolean, nullptr); }
  bool number_integer(Json::number_integer_t) { return Value(ValueKind::Number, nullptr); }
  bool number_unsigned(Json::number_unsigned_t) { return Value(ValueKind::Number, nullptr); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return Value(ValueKind::Number, nullptr); }
  bool string(Json::string_t& value) { return Value(ValueKind::String, &value); }
  // JSON text never yields binary values; the event belongs to the interface of the binary formats.
  bool binary(Json::binary_t&) { return Value(ValueKind::Binary, nullptr); }

  bool start_object(std::size_t) { return Open(ValueKind::Object); }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(ValueKind::Array); }
  bool end_array() { return Close(); }

  bool key(Json::string_t& name) {
    if (depth_ == 1) {
      member_ = nullptr;
      for (const Member& member : kMembers) {
        if (name == member.name) {
          member_ = &member;
        }
      }
      keyEnd_ = Reached();
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string& lastToken, const nlohmann::json::exception& failure) {
    // The position counts the bytes read, the one the parser stopped at included.
    const std::size_t offset = std::min(position == 0 ? 0 : position - 1, text_.size());
    refusal_ = Refusal{offset, ParserDescription(failure.what(), lastToken)};
    return false;
  }

  const std::optional<Refusal>& RefusalFound() const { return refusal_; }
  std::optional<RustDeskConfig> Result() const {
    if (isNull_) {
      return std::nullopt;
    }
    return record_;
  }

 private:
  std::size_t Reached() const { return static_cast<std::size_t>(reach_ - text_.data()); }

  bool Refuse(std::size_t offset, std::string description) {
    refusal_ = Refusal{offset, std::move(description)};
    return false;
  }

  bool Value(ValueKind kind, std::string* text) {
    if (depth_ == 0) {
      if (kind == ValueKind::Object || kind == ValueKind::Null) {
        isNull_ = kind == ValueKind::Null;
        return true;
      }
      return Refuse(SkipWhiteSpace(text_, 0),
                    "the settings must be an object or null, not " + std::string(KindName(kind)));
    }
    if (depth_ == 1 && member_ != nullptr) {
      std::optional<std::string>& field = record_.*(member_->field);
      if (kind == ValueKind::String) {
        field = std::move(*text);
      } else if (kind == ValueKind::Null) {
        field.reset();
      } else {
        // Only white space and the colon lie between the member's name and its value.
        const std::size_t valueStart = SkipWhiteSpace(text_, SkipWhiteSpace(text_, keyEnd_) + 1);
        return Refuse(valueStart, "the value of \"" + std::string(member_->name) + "\" must be a string or null, not " +
                                      std::string(KindName(kind)));
      }
    }
    return true;
  }

  bool Open(ValueKind kind) {
    if (!Value(kind, nullptr)) {
      return false;
    }
    if (++depth_ > kMaximumDepth) {
      return Refuse(Reached() - 1, "values nest more than 64 levels deep");
    }
    return true;
  }

  bool Close() {
    --depth_;
    return true;
  }

  std::string_view text_;
  const char* const& reach_;
  std::size_t depth_ = 0;
  const Member* member_ = nullptr;
  std::size_t keyEnd_ = 0;
  bool isNull_ = false;
  RustDeskConfig record_;
  std::optional<Refusal> refusal_;
};

char32_t CodePointAt(std::string_view text, std::size_t offset) {
  // Decoded first, so that a malformed sequence reads as the replacement character.
  const std::string decoded = DecodeUtf8Lossy(text.substr(offset, 4));
  const auto lead = static_cast<unsigned char>(decoded[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t c = lead & (length == 1 ? 0x7Fu : 0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    c = (c << 6) | (static_cast<unsigned char>(decoded[i]) & 0x3Fu);
  }
  return c;
}

std::string UnexpectedCharacter(std::string_view text, std::size_t offset) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char32_t c = CodePointAt(text, offset);
  std::string digits;
  for (char32_t rest = c; rest != 0 || digits.size() < 4; rest >>= 4) {
    digits.insert(digits.begin(), kHex[rest & 0xF]);
  }
  return "unexpected character U+" + digits;
}

[[noreturn]] void ThrowRefusal(std::string_view text, const Refusal& refusal) {
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < refusal.offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  std::size_t column = 1;
  for (std::size_t i = lineStart; i < refusal.offset; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  throw Failure(FailureType::kJsonException, "Invalid settings file at line " + std::to_string(line) + ", column " +
                                                 std::to_string(column) + ": " + refusal.description);
}

std::string Quoted(std::string_view name) {
  std::string quoted(1, '"');
  quoted.append(name);
  quoted.push_back('"');
  return quoted;
}

bool IsVersion(std::string_view text) {
  bool digitBefore = false;
  for (const char c : text) {
    if (c == '.' && digitBefore) {
      digitBefore = false;
    } else if (c >= '0' && c <= '9') {
      digitBefore = true;
    } else {
      return false;
    }
  }
  return digitBefore;
}

bool IsSha256(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::string_view JsonKindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return KindName(ValueKind::Null);
    case Json::value_t::boolean:
      return KindName(ValueKind::Boolean);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return KindName(ValueKind::Number);
    case Json::value_t::string:
      return KindName(ValueKind::String);
    case Json::value_t::object:
      return KindName(ValueKind::Object);
    case Json::value_t::array:
      return KindName(ValueKind::Array);
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  return KindName(ValueKind::Binary);
}

}  // namespace

ReleaseSettingRead ReadReleaseSetting(std::string_view text) {
  const Json document = Json::parse(text);
  const auto member = document.is_object() ? document.find("release") : document.end();
  if (member == document.end() || member->is_null()) {
    return {};
  }
  if (!member->is_object()) {
    return {std::nullopt, "\"release\" must be an object, not " + std::string(JsonKindName(*member))};
  }
  struct Field {
    const char* name;
    std::string ReleaseSetting::*value;
    bool (*valid)(std::string_view);
    const char* form;
  };
  static constexpr Field kFields[] = {
      {"version", &ReleaseSetting::version, &IsVersion, "digits and dots"},
      {"sha256-aarch64", &ReleaseSetting::sha256Aarch64, &IsSha256, "64 hexadecimal digits"},
      {"sha256-x86_64", &ReleaseSetting::sha256X86_64, &IsSha256, "64 hexadecimal digits"},
  };
  std::vector<std::string> missing;
  for (const Field& field : kFields) {
    if (!member->contains(field.name)) {
      missing.push_back(Quoted(field.name));
    }
  }
  if (!missing.empty()) {
    std::string list = missing.front();
    for (std::size_t i = 1; i < missing.size(); ++i) {
      list += (i + 1 == missing.size() ? " and " : ", ") + missing[i];
    }
    return {std::nullopt, "\"release\" lacks " + list +
                              ": it needs \"version\", \"sha256-aarch64\" and "
                              "\"sha256-x86_64\", all three"};
  }
  ReleaseSetting release;
  for (const Field& field : kFields) {
    const Json& value = member->at(field.name);
    const std::string where = Quoted(field.name).append(" in \"release\"");
    if (!value.is_string()) {
      return {std::nullopt, where + " must be a string, not " + std::string(JsonKindName(value))};
    }
    const std::string& content = value.get_ref<const std::string&>();
    if (!field.valid(content)) {
      return {std::nullopt, where + " must be " + field.form};
    }
    release.*(field.value) = content;
  }
  return {release, {}};
}

std::string DecodeSettingsBytes(std::string_view bytes) {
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

std::optional<RustDeskConfig> ReadSettingsText(std::string_view text) {
  // The parser silently skips a UTF-8 byte-order mark at the very start; here one is text, and no
  // JSON value starts with a character beyond ASCII.
  if (!text.empty() && static_cast<unsigned char>(text[0]) >= 0x80) {
    ThrowRefusal(text, Refusal{0, UnexpectedCharacter(text, 0)});
  }
  // The parser also takes a zero byte for the end of the input, so it only sees what lies before.
  const std::size_t zero = text.find('\0');
  const std::string_view parsed = text.substr(0, zero);

  const char* reach = parsed.data();
  SettingsHandler handler(parsed, reach);
  Json::sax_parse(TrackingIterator(parsed.data(), &reach), TrackingIterator(parsed.data() + parsed.size(), &reach),
                  &handler);
  if (const std::optional<Refusal>& refusal = handler.RefusalFound()) {
    if (zero != std::string_view::npos && refusal->offset >= parsed.size()) {
      ThrowRefusal(text, Refusal{zero, UnexpectedCharacter(text, zero)});
    }
    if (refusal->offset < text.size() && static_cast<unsigned char>(text[refusal->offset]) >= 0x80) {
      ThrowRefusal(text, Refusal{refusal->offset, UnexpectedCharacter(text, refusal->offset)});
    }
    ThrowRefusal(text, *refusal);
  }
  if (zero != std::string_view::npos) {
    ThrowRefusal(text, Refusal{zero, UnexpectedCharacter(text, zero)});
  }
  return handler.Result();
}

}  // namespace Vantrell
