#include "base/text.h"

#include <algorithm>

namespace Vantrell {

namespace {

// Continuation bytes have the form 10xxxxxx, so the mask keeps the top two bits.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The views point into `text` and are valid only as long as its bytes are. "aé", bytes 61 C3 A9,
// gives two views, of 1 and 2 bytes.
std::vector<std::string_view> Characters(std::string_view text) {
  std::vector<std::string_view> characters;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start + 1;
    while (end < text.size() && IsContinuationByte(text[end])) {
      ++end;
    }
    characters.push_back(text.substr(start, end - start));
    start = end;
  }
  return characters;
}

size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 0 || !IsContinuationByte(text[i])) {
      ++count;
    }
  }
  return count;
}

bool IsWhiteSpace(char c) { return kWhiteSpace.find(c) != std::string_view::npos; }

bool IsBlankText(std::string_view text) { return std::all_of(text.begin(), text.end(), IsWhiteSpace); }

std::string_view TrimWhiteSpace(std::string_view text) { return Trim(text, kWhiteSpace); }

std::string_view Trim(std::string_view text, std::string_view bytes) {
  const size_t first = text.find_first_not_of(bytes);
  return TrimEnd(text.substr(first == std::string_view::npos ? text.size() : first), bytes);
}

std::string_view TrimEnd(std::string_view text, std::string_view bytes) {
  const size_t last = text.find_last_not_of(bytes);
  return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

std::string_view TrimLineEnd(std::string_view text) { return TrimEnd(text, "\r\n"); }

bool EqualsIgnoringCase(std::string_view left, std::string_view right) {
  return left.size() == right.size() && CompareIgnoringCase(left, right) == 0;
}

int CompareIgnoringCase(std::string_view left, std::string_view right) {
  const size_t common = std::min(left.size(), right.size());
  for (size_t i = 0; i < common; ++i) {
    // Compared as unsigned, so that bytes from 0x80 up sort after ASCII even where char is signed.
    const auto a = static_cast<unsigned char>(FoldCase(left[i]));
    const auto b = static_cast<unsigned char>(FoldCase(right[i]));
    if (a != b) {
      return a < b ? -1 : 1;
    }
  }
  if (left.size() == right.size()) {
    return 0;
  }
  // With equal common parts the shorter text sorts first: "ab" before "ABC".
  return left.size() < right.size() ? -1 : 1;
}

size_t FindIgnoringCase(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) {
    return std::string_view::npos;
  }
  // An empty needle matches at offset 0, even in an empty text.
  for (size_t start = 0; start + needle.size() <= text.size(); ++start) {
    if (EqualsIgnoringCase(text.substr(start, needle.size()), needle)) {
      return start;
    }
  }
  return std::string_view::npos;
}

}  // namespace Vantrell
