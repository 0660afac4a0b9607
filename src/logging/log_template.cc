#include "logging/log_template.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>

#include "base/failure.h"
#include "base/text.h"

namespace Vantrell {

namespace {

// Wider padding is taken for a broken template rather than a wish.
constexpr long kMaximumAlignment = 1'000'000;

[[noreturn]] void ThrowFormatError(const std::string& message) {
  throw Failure(FailureType::kFormatException, message);
}

template <typename Number>
void AppendNumber(std::string& text, Number number) {
  char digits[32];
  const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, number);
  text.append(digits, result.ptr);
}

// The shortest digits that read back as the same finite, non-zero-signed number: for each count of
// digits, the nearest such decimal (snprintf's correctly rounded %e); next to a power of two, where
// the numbers that read back reach further on one side, also its neighbours.
struct ShortestDecimal {
  std::string digits;  // no leading or trailing zeros, but for zero itself
  long exponent;       // of the first digit
};

bool ReadsBackAs(const std::string& text, double number) { return std::strtod(text.c_str(), nullptr) == number; }

ShortestDecimal ShortestDigits(double magnitude) {
  char written[40];
  for (int precision = 0;; ++precision) {
    std::snprintf(written, sizeof written, "%.*e", precision, magnitude);
    const std::string_view text(written);
    const std::size_t exponentAt = text.find('e');
    std::uint64_t mantissa = 0;
    for (const char character : text.substr(0, exponentAt)) {
      if (character >= '0' && character <= '9') {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(character - '0');
      }
    }
    const long scale = std::strtol(written + exponentAt + 1, nullptr, 10) - precision;
    for (const std::uint64_t candidate : {mantissa, mantissa + 1, mantissa - 1}) {
      std::string digits = std::to_string(candidate);
      // The locale's decimal point never shows: only digits and an exponent are read and written.
      if (precision == 16 || ReadsBackAs(digits + "e" + std::to_string(scale), magnitude)) {
        const long exponent = scale + static_cast<long>(digits.size()) - 1;
        while (digits.size() > 1 && digits.back() == '0') {
          digits.pop_back();
        }
        return {digits, exponent};
      }
    }
  }
}

// The shortest text that reads back as the same number, as printf's %f or %e writes it, whichever
// is shorter (%f on a tie): 2.5, 0.1, 1e+21. This is what std::to_chars writes, which the C++
// library of macOS before 13.3 lacks for floating-point numbers.
void AppendShortest(std::string& text, double number) {
  const auto [digits, exponent] = ShortestDigits(std::fabs(number));
  const std::string sign = std::signbit(number) ? "-" : "";

  std::string asScientific = sign;
  asScientific.append(digits, 0, 1);
  if (digits.size() > 1) {
    asScientific.append(".").append(digits, 1);
  }
  const std::string exponentDigits = std::to_string(exponent < 0 ? -exponent : exponent);
  asScientific.append(exponent < 0 ? "e-" : "e+").append(exponentDigits.size() < 2 ? "0" : "").append(exponentDigits);

  std::string asFixed = sign;
  const long length = static_cast<long>(digits.size());
  if (exponent < 0) {
    asFixed.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
  } else if (length <= exponent + 1) {
    // A whole number: %f writes its exact digits, which past 2^53 are not the shortest ones.
    char whole[320];
    std::snprintf(whole, sizeof whole, "%.0f", std::fabs(number));
    asFixed += whole;
  } else {
    const auto wholeDigits = static_cast<std::size_t>(exponent + 1);
    asFixed.append(digits, 0, wholeDigits).append(".").append(digits, wholeDigits);
  }
  text += asFixed.size() <= asScientific.size() ? asFixed : asScientific;
}

void AppendFloating(std::string& text, double number) {
  if (std::isnan(number)) {
    text += "NaN";
  } else if (std::isinf(number)) {
    text += number < 0 ? "-Infinity" : "Infinity";
  } else if (std::fabs(number) < 1e5 && std::trunc(number) == number && !(number == 0 && std::signbit(number))) {
    // A whole number of up to five digits (a time limit in seconds) has no shorter form than its
    // digits, and printing those is far cheaper than searching for the shortest form; -0 keeps its
    // sign that way.
    AppendNumber(text, static_cast<std::int64_t>(number));
  } else {
    AppendShortest(text, number);
  }
}

template <typename Item>
void AppendItems(std::string& text, std::span<const Item> items) {
  bool first = true;
  for (const Item& item : items) {
    if (!first) {
      text += ", ";
    }
    first = false;
    if constexpr (std::is_same_v<Item, std::string>) {
      text += item;
    } else {
      text += item ? std::string_view(*item) : std::string_view("(null)");
    }
  }
}

long ParseAlignment(std::string_view hole, std::string_view alignment) {
  const std::optional<long> width = ParseDecimal<long>(Trim(alignment, " "));
  if (!width || *width > kMaximumAlignment || *width < -kMaximumAlignment) {
    ThrowFormatError("The alignment of the hole {" + std::string(hole) + "} is not a number from -" +
                     std::to_string(kMaximumAlignment) + " to " + std::to_string(kMaximumAlignment) + ".");
  }
  return *width;
}

// The alignment of a hole's text "Name,alignment:format"; 0 when there is none.
long AlignmentOf(std::string_view hole) {
  size_t separator = 0;
  while (separator < hole.size() && hole[separator] != ',' && hole[separator] != ':') {
    ++separator;
  }
  if (separator == hole.size() || hole[separator] != ',') {
    return 0;
  }
  std::string_view alignment = hole.substr(separator + 1);
  alignment = alignment.substr(0, alignment.find(':'));
  return ParseAlignment(hole, alignment);
}

void AppendHole(std::string& text, std::string_view hole, const LogValue& value) {
  const long alignment = AlignmentOf(hole);
  if (alignment == 0) {
    AppendValueText(text, value);
    return;
  }
  std::string valueText;
  AppendValueText(valueText, value);
  const size_t width = static_cast<size_t>(alignment < 0 ? -alignment : alignment);
  const size_t length = CharacterCount(valueText);
  const size_t padding = length < width ? width - length : 0;
  if (alignment > 0) {
    text.append(padding, ' ');
  }
  text += valueText;
  if (alignment < 0) {
    text.append(padding, ' ');
  }
}

}  // namespace

void AppendValueText(std::string& text, const LogValue& value) {
  std::visit(
      [&text](const auto& stored) {
        using Stored = std::decay_t<decltype(stored)>;
        if constexpr (std::is_same_v<Stored, std::monostate>) {
          text += "(null)";
        } else if constexpr (std::is_same_v<Stored, std::string_view> || std::is_same_v<Stored, std::string>) {
          text += stored;
        } else if constexpr (std::is_same_v<Stored, std::span<const std::string>> ||
                             std::is_same_v<Stored, std::span<const std::optional<std::string>>>) {
          AppendItems(text, stored);
        } else if constexpr (std::is_same_v<Stored, LogValue::Items>) {
          AppendItems(text, std::span<const std::optional<std::string>>(stored));
        } else if constexpr (std::is_same_v<Stored, bool>) {
          text += stored ? "True" : "False";
        } else if constexpr (std::is_same_v<Stored, double>) {
          AppendFloating(text, stored);
        } else if constexpr (std::is_same_v<Stored, LogValue::Formatter>) {
          text += stored();
        } else {
          static_assert(std::is_same_v<Stored, std::int64_t> || std::is_same_v<Stored, std::uint64_t>);
          AppendNumber(text, stored);
        }
      },
      value.Value());
}

void AppendMessage(std::string& text, std::optional<std::string_view> messageTemplate, std::span<const LogValue> args) {
  if (!messageTemplate) {
    text += "[null]";
    return;
  }
  const std::string_view source = *messageTemplate;
  if (args.empty()) {
    text += source;
    return;
  }
  text.reserve(text.size() + source.size() + 16 * args.size());
  size_t hole = 0;
  size_t i = 0;
  while (i < source.size()) {
    size_t brace = i;
    while (brace < source.size() && source[brace] != '{' && source[brace] != '}') {
      ++brace;
    }
    if (brace == source.size()) {
      text.append(source.substr(i));
      break;
    }
    text.append(source.substr(i, brace - i));
    const bool doubled = brace + 1 < source.size() && source[brace + 1] == source[brace];
    if (doubled) {
      text += source[brace];
      i = brace + 2;
      continue;
    }
    if (source[brace] == '}') {
      text += '}';
      i = brace + 1;
      continue;
    }
    const size_t close = source.find('}', brace + 1);
    if (close == std::string_view::npos) {
      text.append(source.substr(brace));
      break;
    }
    const std::string_view holeText = source.substr(brace + 1, close - brace - 1);
    if (hole >= args.size()) {
      ThrowFormatError("Hole " + std::to_string(hole) + " ({" + std::string(holeText) +
                       "}) of the message template has no argument: " + std::to_string(args.size()) + " given.");
    }
    AppendHole(text, holeText, args[hole]);
    ++hole;
    i = close + 1;
  }
}

}  // namespace Vantrell
