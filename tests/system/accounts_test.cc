#include "system/accounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "support/local_https_server.h"
#include "system/console_user.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;

TEST(Accounts, LookUpTheDatabaseByNameAndId) {
  const std::optional<Account> root = AccountWithId(0);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "root");
  EXPECT_EQ(root->uid, 0u);
  EXPECT_FALSE(root->home.empty());
  const std::optional<Account> byName = AccountNamed("root");
  ASSERT_TRUE(byName);
  EXPECT_EQ(byName->home, root->home);
  EXPECT_EQ(byName->gid, root->gid);
  EXPECT_FALSE(AccountNamed("vantrell-no-such-account"));
}

TEST(Accounts, SystemAccountsAreThoseNobodyLogsInAs) {
  struct Case {
    Account account;
    bool system;
  };
  const Case cases[] = {
      {{"root", 0, 0, "/var/root"}, true},         {{"_mbsetupuser", 248, 248, "/var/setup"}, true},
      {{"daemon", 1, 1, "/var/root"}, true},       {{"_underscore", 501, 20, "/Users/x"}, true},
      {{"low", 499, 20, "/Users/low"}, true},      {{"admin", 500, 20, "/Users/admin"}, false},
      {{"alice", 502, 20, "/Users/alice"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSystemAccount(c.account), c.system) << c.account.name;
  }
}

class HomeFolder : public ::testing::Test {
 protected:
  Account Owner(const fs::path& home) const { return Account{"someone", ::geteuid(), ::getegid(), home.string()}; }

  // The failure's text, "missing" for no home, "" when it opened.
  std::string Open(const Account& account) const {
    try {
      return OpenHomeFolder(account).IsValid() ? "" : "missing";
    } catch (const std::exception& caught) {
      return caught.what();
    }
  }

  Testing::TemporaryDirectory temporary_;
  fs::path root_ = temporary_.Path();
};

TEST_F(HomeFolder, IsOpenedThroughLinksWhenItBelongsToTheAccount) {
  fs::create_directories(root_ / "real/home");
  fs::create_directory_symlink(root_ / "real", root_ / "linked");
  fs::create_directory_symlink(root_ / "linked/home", root_ / "relocated");

  EXPECT_EQ(Open(Owner(root_ / "relocated")), "");
  EXPECT_EQ(Open(Owner(root_ / "missing")), "missing");
}

TEST_F(HomeFolder, ThatIsNotAFolderOrBelongsToSomeoneElseIsRefused) {
  Testing::WriteFile((root_ / "file").string(), "");
  EXPECT_EQ(Open(Owner(root_ / "file")),
            "The home folder " + (root_ / "file").string() + " of someone is not a folder");
  EXPECT_EQ(Open(Owner("relative/home")), "The home folder relative/home of someone is not an absolute path");
  Account other = Owner(root_);
  other.uid = ::geteuid() + 4000;
  EXPECT_EQ(Open(other), "The home folder " + root_.string() + " of someone belongs to " +
                             (::geteuid() == 0 ? "root (uid 0)" : "uid " + std::to_string(::geteuid())) +
                             ", not to someone");
}

// Owners that someone logs in as are covered by the simulated Mac, which has accounts of its own.
TEST(ConsoleUser, IsNobodyForRootAnOwnerWithoutAccountOrNoDevice) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving the device to other owners needs root";
  }
  const Testing::TemporaryDirectory temporary;
  const std::string device = temporary.WriteFile("console", "");
  EXPECT_EQ(ConsoleUser(device), std::nullopt);
  ASSERT_EQ(::chown(device.c_str(), 4321, 4321), 0);
  EXPECT_EQ(ConsoleUser(device), std::nullopt);
  EXPECT_EQ(ConsoleUser(temporary.Path() + "/missing"), std::nullopt);
}

}  // namespace
}  // namespace Vantrell
