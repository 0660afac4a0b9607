#include "config/json_events.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace Vantrell {

namespace {

using Json = nlohmann::json;

// Binary values belong to the library's binary formats; JSON text never yields one.
constexpr std::string_view kKindNames[] = {"null",      "a boolean", "a number",   "a string",
                                           "an object", "an array",  "binary data"};

// Hands the parser one byte at a time and keeps how far it has read, so that the events can be
// placed in the text.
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

bool IsJsonWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t SkipWhiteSpace(std::string_view text, std::size_t offset) {
  while (offset < text.size() && IsJsonWhiteSpace(text[offset])) {
    ++offset;
  }
  return offset;
}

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

// Turns the parser's events into the reader's, with depths and places.
class EventAdapter {
 public:
  EventAdapter(std::string_view text, const char* const& reach, JsonEvents& events, std::size_t maximumDepth)
      : text_(text), reach_(reach), events_(events), maximumDepth_(maximumDepth) {}

  bool null() { return Value(JsonKind::Null, nullptr); }
  bool boolean(bool) { return Value(JsonKind::Boolean, nullptr); }
  bool number_integer(Json::number_integer_t) { return Value(JsonKind::Number, nullptr); }
  bool number_unsigned(Json::number_unsigned_t) { return Value(JsonKind::Number, nullptr); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return Value(JsonKind::Number, nullptr); }
  bool string(Json::string_t& value) { return Value(JsonKind::String, &value); }
  bool binary(Json::binary_t&) { return Value(JsonKind::Binary, nullptr); }

  bool start_object(std::size_t) { return Open(JsonKind::Object); }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(JsonKind::Array); }
  bool end_array() { return Close(); }

  bool key(Json::string_t& name) {
    events_.Key(name, depth_);
    previousEnd_ = Reached();
    return true;
  }

  bool parse_error(std::size_t position, const std::string& lastToken, const Json::exception& failure) {
    // The position counts the bytes read, the one the parser stopped at included.
    refusal_ = JsonRefusal{std::min(position == 0 ? 0 : position - 1, text_.size()),
                           ParserDescription(failure.what(), lastToken)};
    return false;
  }

  const std::optional<JsonRefusal>& Refusal() const { return refusal_; }

 private:
  std::size_t Reached() const { return static_cast<std::size_t>(reach_ - text_.data()); }

  // Past white space, the comma or colon before the value, and white space. The parser may have
  // read one character beyond a number, a comma included, before it tells of the number.
  std::size_t NextValueStart() const {
    std::size_t offset = SkipWhiteSpace(text_, previousEnd_);
    if (offset < text_.size() && (text_[offset] == ',' || text_[offset] == ':')) {
      ++offset;
    }
    return SkipWhiteSpace(text_, offset);
  }

  bool Value(JsonKind kind, std::string* text) {
    const std::size_t start = NextValueStart();
    previousEnd_ = Reached();
    refusal_ = events_.Value(kind, text, depth_, start);
    return !refusal_;
  }

  bool Open(JsonKind kind) {
    if (!Value(kind, nullptr)) {
      return false;
    }
    if (++depth_ > maximumDepth_) {
      refusal_ = JsonRefusal{Reached() - 1, "values nest more than " + std::to_string(maximumDepth_) + " levels deep"};
      return false;
    }
    return true;
  }

  bool Close() {
    previousEnd_ = Reached();
    events_.Closed(--depth_);
    return true;
  }

  std::string_view text_;
  const char* const& reach_;
  JsonEvents& events_;
  std::size_t maximumDepth_;
  std::size_t depth_ = 0;
  std::size_t previousEnd_ = 0;
  std::optional<JsonRefusal> refusal_;
};

JsonRefusal UnexpectedCharacter(std::string_view text, std::size_t offset) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  for (char32_t rest = CodePointAt(text, offset); rest != 0 || digits.size() < 4; rest >>= 4) {
    digits.insert(digits.begin(), kHex[rest & 0xF]);
  }
  return JsonRefusal{offset, "unexpected character U+" + digits};
}

bool IsBeyondAscii(std::string_view text, std::size_t offset) {
  return offset < text.size() && static_cast<unsigned char>(text[offset]) >= 0x80;
}

}  // namespace

std::string_view JsonKindName(JsonKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::string JsonPlace(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const std::size_t lineEnd = before.rfind('\n');
  const std::string_view line = lineEnd == std::string_view::npos ? before : before.substr(lineEnd + 1);
  const auto column =
      std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  return "line " + std::to_string(std::count(before.begin(), before.end(), '\n') + 1) + ", column " +
         std::to_string(column + 1);
}

std::optional<JsonRefusal> ReadJsonEvents(std::string_view text, JsonEvents& events, std::size_t maximumDepth) {
  // The parser silently skips a UTF-8 byte-order mark at the very start; here one is text, and no
  // JSON value starts with a character beyond ASCII.
  if (IsBeyondAscii(text, 0)) {
    return UnexpectedCharacter(text, 0);
  }
  // The parser also takes a zero byte for the end of the input, so it only sees what lies before.
  const std::size_t zero = text.find('\0');
  const std::string_view parsed = text.substr(0, zero);
  const char* reach = parsed.data();
  EventAdapter adapter(parsed, reach, events, maximumDepth);
  Json::sax_parse(TrackingIterator(parsed.data(), &reach), TrackingIterator(parsed.data() + parsed.size(), &reach),
                  &adapter);
  const std::optional<JsonRefusal>& refusal = adapter.Refusal();
  if (zero != std::string_view::npos && (!refusal || refusal->offset >= parsed.size())) {
    return UnexpectedCharacter(text, zero);
  }
  if (refusal && IsBeyondAscii(text, refusal->offset)) {
    return UnexpectedCharacter(text, refusal->offset);
  }
  return refusal;
}

}  // namespace Vantrell
