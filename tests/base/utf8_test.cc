#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace Vantrell {
namespace {

using namespace std::string_literals;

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

TEST(ByteOrderMarkDecoding, HonoursAndDropsTheMark) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"no mark", "{\"host\":\"a\"}", "{\"host\":\"a\"}"},
      {"empty", "", ""},
      {"UTF-8 mark", "\xEF\xBB\xBF{}", "{}"},
      {"lone UTF-8 mark", "\xEF\xBB\xBF", ""},
      {"second UTF-8 mark stays text", "\xEF\xBB\xBF\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},
      {"UTF-16 LE", "\xFF\xFE{\0\xE9\0}\0"s, "{\xC3\xA9}"},
      {"UTF-16 BE", "\xFE\xFF\0{\0\xE9\0}"s, "{\xC3\xA9}"},
      {"UTF-16 LE pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
      {"UTF-16 BE pair", "\xFE\xFF\xD8\x3D\xDE\x00"s, "\xF0\x9F\x98\x80"},
      {"lone UTF-16 LE mark", "\xFF\xFE", ""},
      {"lone UTF-16 BE mark", "\xFE\xFF", ""},
      {"UTF-16 unpaired high surrogate", "\xFF\xFE\x3D\xD8x\0"s, r + "x"},
      {"UTF-16 high surrogate at the end",
       "\xFF\xFE"
       "a\0\x3D\xD8"s,
       "a" + r},
      {"UTF-16 unpaired low surrogate", "\xFE\xFF\xDE\x00\0x"s, r + "x"},
      {"UTF-16 odd byte at the end", "\xFF\xFE{\0}"s, "{" + r},
      {"UTF-32 LE", "\xFF\xFE\0\0{\0\0\0\x00\xF6\x01\0}\0\0\0"s, "{\xF0\x9F\x98\x80}"},
      {"UTF-32 BE", "\0\0\xFE\xFF\0\0\0{\0\x01\xF6\x00\0\0\0}"s, "{\xF0\x9F\x98\x80}"},
      {"lone UTF-32 LE mark", "\xFF\xFE\0\0"s, ""},
      {"lone UTF-32 BE mark", "\0\0\xFE\xFF"s, ""},
      {"UTF-32 beyond U+10FFFF", "\0\0\xFE\xFF\0\x11\0\0"s, r},
      {"UTF-32 surrogate", "\xFF\xFE\0\0\0\xD8\0\0"s, r},
      {"UTF-32 short unit at the end", "\xFF\xFE\0\0{\0\0\0}\0"s, "{" + r},
      {"UTF-16 without a mark is UTF-8", "{\0}\0"s, "{\0}\0"s},
      {"malformed UTF-8",
       "{\"host\":\"a\xFF"
       "b\xC3\"}",
       "{\"host\":\"a" + r + "b" + r + "\"}"},
      {"malformed UTF-8 after a mark", "\xEF\xBB\xBF\xC0\xAF", r + r},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeWithByteOrderMark(c.bytes), c.text) << c.name;
  }
}

TEST(CodePoints, AreReadAtTheOffsetWithReplacementForMalformedBytes) {
  struct Case {
    std::string text;
    size_t offset;
    char32_t codePoint;
  };
  const Case cases[] = {
      {"a", 0, U'a'},
      {"\0"s, 0, U'\0'},
      {"x\xC3\xA9", 1, U'\u00E9'},
      {"\xE2\x82\xAC", 0, U'\u20AC'},
      {"\xEF\xBB\xBF{}", 0, U'\uFEFF'},
      {"ab\xF0\x9F\x98\x80", 2, U'\U0001F600'},
      {"\xF4\x8F\xBF\xBF", 0, U'\U0010FFFF'},
      {"\xC3", 0, U'\uFFFD'},
      {"\x80", 0, U'\uFFFD'},
      {"\xE2\x82x", 0, U'\uFFFD'},
      {"\xED\xA0\x80", 0, U'\uFFFD'},
      {"\xC0\xAF", 0, U'\uFFFD'},
      {"\xF4\x90\x80\x80", 0, U'\uFFFD'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(CodePointAt(c.text, c.offset)), static_cast<std::uint32_t>(c.codePoint))
        << ::testing::PrintToString(c.text) << " at " << c.offset;
  }
}

}  // namespace
}  // namespace Vantrell
