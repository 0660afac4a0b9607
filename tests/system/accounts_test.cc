#include "system/accounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "support/local_https_server.h"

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

}  // namespace
}  // namespace Vantrell
