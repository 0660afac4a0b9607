#include "base/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace Vantrell {
namespace {

// The lossy decoder is the reference: well-formed input is exactly what it leaves unchanged.
void ExpectAgreesWithDecoder(const std::string& bytes) {
  EXPECT_EQ(IsWellFormedUtf8(bytes), DecodeUtf8Lossy(bytes) == bytes) << ::testing::PrintToString(bytes);
}

TEST(WellFormedUtf8, AgreesWithTheDecoderOnEveryShortSequence) {
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string bytes{static_cast<char>(first), static_cast<char>(second)};
      ASSERT_EQ(IsWellFormedUtf8(bytes), DecodeUtf8Lossy(bytes) == bytes) << first << " " << second;
    }
  }
  // Three- and four-byte leads with continuation bytes around the edges of their ranges.
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (int lead = 0xE0; lead <= 0xF7; ++lead) {
    for (unsigned char second : edges) {
      for (unsigned char third : edges) {
        for (unsigned char fourth : edges) {
          const std::string bytes{static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third),
                                  static_cast<char>(fourth)};
          ExpectAgreesWithDecoder(bytes);
          ExpectAgreesWithDecoder(bytes.substr(0, 3));
        }
      }
    }
  }
}

TEST(WellFormedUtf8, FindsAFaultAnywhereInALongAsciiRun) {
  std::string text(100, 'a');
  EXPECT_TRUE(IsWellFormedUtf8(text));
  EXPECT_TRUE(IsWellFormedUtf8(""));
  for (size_t at = 0; at < text.size(); ++at) {
    for (const char* fault : {"\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
      std::string faulty = text;
      faulty.replace(at, 1, fault);
      if (at + 1 == text.size() && std::string_view(fault).size() > 1) {
        faulty.pop_back();  // a truncated sequence at the very end
      }
      EXPECT_FALSE(IsWellFormedUtf8(faulty)) << at << " " << ::testing::PrintToString(faulty);
    }
    std::string valid = text;
    valid.replace(at, 1, "\xF0\x9F\x98\x80");
    EXPECT_TRUE(IsWellFormedUtf8(valid)) << at;
  }
}

TEST(WellFormedUtf8, AgreesWithTheDecoderOnRandomMixtures) {
  std::mt19937 random(20250314);
  const std::string pieces[] = {"a",    "0123456", "\n",       "\xC3\xBC",     "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                "\x80", "\xC3",    "\xE0\x80", "\xEF\xBB\xBF", "\xF5",         "\xED\x9F\xBF"};
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  for (int sample = 0; sample < 20000; ++sample) {
    std::string bytes;
    const int count = sample % 24;
    for (int piece = 0; piece < count; ++piece) {
      bytes += pieces[pick(random)];
    }
    ExpectAgreesWithDecoder(bytes);
  }
}

TEST(Utf8Decoding, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xEF\xBB\xBFkept", "\xEF\xBB\xBFkept"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},
      {"\xE2\x82", r},
      {"\xE2\x82x", r + "x"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\x80\x80", r + r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeUtf8Lossy(c.input), c.expected) << c.input;
  }
}

// Every control character (C0, DEL, C1 as a character or as a stray byte) becomes U+FFFD; the
// characters around them, blanks and other non-ASCII letters stay.
TEST(Utf8WithoutControls, ReplacesEveryControlCharacter) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"Not Found", "Not Found"},
      {"Bad \x1B[2J Gateway", "Bad " + replacement + "[2J Gateway"},
      {"\x1B]0;title\x07", replacement + "]0;title" + replacement},
      {"tab\there\r\n", "tab" + replacement + "here" + replacement + replacement},
      {std::string("nul\0x", 5), "nul" + replacement + "x"},
      {"del\x7F", "del" + replacement},
      {"c1 \xC2\x80 \xC2\x9B \xC2\x9F", "c1 " + replacement + " " + replacement + " " + replacement},
      {"stray \x9B"
       "31m",
       "stray " + replacement + "31m"},
      {"kept \xC2\xA0 \xC3\xA9 \xE2\x82\xAC ~", "kept \xC2\xA0 \xC3\xA9 \xE2\x82\xAC ~"},
      {"cut \xC2", "cut " + replacement},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeUtf8WithoutControls(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
  }
  for (int byte = 0; byte < 0x80; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    EXPECT_EQ(DecodeUtf8WithoutControls(one), byte < 0x20 || byte == 0x7F ? replacement : one) << byte;
  }
}

}  // namespace
}  // namespace Vantrell
