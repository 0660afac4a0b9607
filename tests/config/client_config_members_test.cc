#include "config/client_config_members.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/client_config_file.h"

namespace Vantrell {
namespace {

// The members a run writes for these settings, as RustDesk reads them.
const OptionsMembers kWritten = {
    {"allow-remote-config-modification", "Y"},
    {"custom-rendezvous-server", "rustdesk.example.org:21116"},
    {"key", "AbC123="},
    {"relay-server", "rustdesk.example.org:21117"},
    {"rendezvous-servers", "rs-ny.rustdesk.com,rs-sg.rustdesk.com,rs-cn.rustdesk.com"},
    {"verification-method", "use-permanent-password"},
};

TEST(OptionsMembers, TheWrittenFileHoldsTheWrittenMembers) {
  const RustDeskConfig config{
      .Host = "rustdesk.example.org:21116", .Key = "AbC123=", .RelayServer = "rustdesk.example.org:21117"};
  EXPECT_EQ(ReadOptionsMembers(ClientConfigText(config)), kWritten);
}

// RustDesk rewrites the file in a layout of its own, with members of its own.
TEST(OptionsMembers, AFileInRustDesksOwnLayoutIsReadAsTOML) {
  const std::string rewritten =
      "rendezvous_server = 'rs-ny.rustdesk.com:21116'\n"
      "nat_type = 2\n"
      "serial = 0\n"
      "\n"
      "[options]\n"
      "verification-method = \"use-permanent-password\"\n"
      "key = \"AbC123=\"\n"
      "relay-server = 'rustdesk.example.org:21117'\n"
      "custom-rendezvous-server = \"rustdesk.example.org:21116\"\n"
      "allow-remote-config-modification = 'Y'\n"
      "rendezvous-servers = \"rs-ny.rustdesk.com,rs-sg.rustdesk.com,rs-cn.rustdesk.com\"\n"
      "local-ip-addr = '192.168.1.20'\n"
      "stop-service = 3\n";
  const std::optional<OptionsMembers> members = ReadOptionsMembers(rewritten);
  ASSERT_TRUE(members);
  EXPECT_TRUE(HoldsMembers(*members, kWritten));
  EXPECT_EQ(members->count("local-ip-addr"), 1u);
  EXPECT_EQ(members->count("stop-service"), 0u);
}

TEST(OptionsMembers, TextThatIsNoTOMLOrHasNoOptionsHoldsNone) {
  const std::string texts[] = {
      "[options]\nkey = 'unterminated\n",
      "[options]\nkey = 'a'\nkey = 'b'\n",
      "rendezvous_server = 'x'\n",
      "options = 'a text, not a table'\n",
      "[options]\nkey = '\xff\xfe'\n",
      std::string("\0\0", 2),
      // Code points that toml++ 3.3 cannot examine without undefined behaviour, even in a string.
      "[options]\nkey = 'caf\xC3\xA9'\n",
      "[options]\n\xC2\xA1key = 'a'\n",
      "[options]\nkey = 'a'\xE3\x80\x81\n",
      "[options]\nkey = '\xEF\xBB\xBE'\n",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(ReadOptionsMembers(text), std::nullopt) << text;
  }
  EXPECT_EQ(ReadOptionsMembers("[options]\n"), OptionsMembers{});
  // Other non-ASCII text, and the edges of those ranges, are read.
  const std::string others = "\xC2\xA0\xD4\x80\xE3\x80\x80\xEF\xBB\xBF\xF0\x9F\x98\x80";
  EXPECT_EQ(ReadOptionsMembers("[options]\nkey = '" + others + "'\n"), (OptionsMembers{{"key", others}}));
}

TEST(OptionsMembers, HeldMembersMustHaveEveryWantedOneWithItsValue) {
  OptionsMembers held = kWritten;
  held["local-ip-addr"] = "10.0.0.2";
  EXPECT_TRUE(HoldsMembers(held, kWritten));
  held["key"] = "Other=";
  EXPECT_FALSE(HoldsMembers(held, kWritten));
  held.erase("key");
  EXPECT_FALSE(HoldsMembers(held, kWritten));
}

TEST(OptionsMembers, TheDigestTellsDifferentMembersApart) {
  EXPECT_EQ(MembersDigest(kWritten), MembersDigest(OptionsMembers(kWritten)));
  EXPECT_EQ(MembersDigest(kWritten).size(), 64u);
  OptionsMembers changed = kWritten;
  changed["key"] = "AbC124=";
  EXPECT_NE(MembersDigest(changed), MembersDigest(kWritten));
  // The boundary between a name and its value counts.
  EXPECT_NE(MembersDigest({{"ab", "c"}}), MembersDigest({{"a", "bc"}}));
  EXPECT_NE(MembersDigest({}), MembersDigest({{"", ""}}));
}

}  // namespace
}  // namespace Vantrell
