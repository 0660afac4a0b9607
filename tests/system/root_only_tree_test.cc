#include "system/root_only_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/local_https_server.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;

// A bundle as root installs it: folders 0755, files 0644, the executable 0755, and the relative
// links of a framework.
class RootOnlyTree : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root to give entries to root and to others";
    }
    MakeBundle();
  }

  void MakeBundle() const {
    fs::remove_all(Bundle());
    Testing::WriteFile(Bundle() + "/Contents/MacOS/RustDesk", "#!/bin/sh\n", 0755);
    Testing::WriteFile(Bundle() + "/Contents/Frameworks/A.framework/Versions/A/A", "code");
    fs::create_directory_symlink("A", Bundle() + "/Contents/Frameworks/A.framework/Versions/Current");
    fs::create_symlink("Versions/Current/A", Bundle() + "/Contents/Frameworks/A.framework/A");
    for (const auto& entry : fs::recursive_directory_iterator(Bundle())) {
      if (entry.is_directory() && !entry.is_symlink()) {
        fs::permissions(entry.path(), static_cast<fs::perms>(0755));
      }
    }
    fs::permissions(Bundle(), static_cast<fs::perms>(0755));
  }

  std::string Bundle() const { return folder_.Path() + "/RustDesk.app"; }

  Testing::TemporaryDirectory folder_;
};

TEST_F(RootOnlyTree, ABundleOfRootsWithLinksInsideIsRootOnly) { EXPECT_EQ(WhyNotRootOnly(Bundle()), std::nullopt); }

TEST_F(RootOnlyTree, AnyEntryThatAnotherAccountCouldChangeIsTheReason) {
  const std::string executable = Bundle() + "/Contents/MacOS/RustDesk";
  const std::string framework = Bundle() + "/Contents/Frameworks/A.framework";
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string reason;
  };
  const Case cases[] = {
      {"a user's executable", [&] { ASSERT_EQ(::lchown(executable.c_str(), 502, 0), 0); },
       executable + " belongs to uid 502, not to root"},
      {"a user's link", [&] { ASSERT_EQ(::lchown((framework + "/A").c_str(), 502, 20), 0); },
       framework + "/A belongs to uid 502, not to root"},
      {"a folder that its group may write", [&] { fs::permissions(Bundle() + "/Contents/MacOS", fs::perms(0775)); },
       Bundle() + "/Contents/MacOS can be written by its group"},
      {"a file that others may write", [&] { fs::permissions(executable, fs::perms(0757)); },
       executable + " can be written by others"},
      {"the bundle itself", [&] { ASSERT_EQ(::chown(Bundle().c_str(), 501, 20), 0); },
       Bundle() + " belongs to uid 501, not to root"},
      {"a link out of the bundle", [&] { fs::create_symlink(folder_.Path(), Bundle() + "/Contents/Frameworks/B"); },
       Bundle() + "/Contents/Frameworks/B is a link to " + fs::canonical(folder_.Path()).string() + ", outside " +
           fs::canonical(Bundle()).string()},
      {"a link that leads nowhere", [&] { fs::create_symlink("../missing", Bundle() + "/Contents/Frameworks/B"); },
       Bundle() + "/Contents/Frameworks/B is a link that leads nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeBundle();
    c.change();
    EXPECT_EQ(WhyNotRootOnly(Bundle()), c.reason);
  }
}

TEST_F(RootOnlyTree, NoBundleOrALinkInItsPlaceIsTheReason) {
  fs::remove_all(Bundle());
  EXPECT_EQ(WhyNotRootOnly(Bundle()), "nothing is at " + Bundle());
  Testing::TemporaryDirectory elsewhere;
  fs::create_directory_symlink(elsewhere.Path(), Bundle());
  EXPECT_EQ(WhyNotRootOnly(Bundle()), Bundle() + " is a link");
}

}  // namespace
}  // namespace Vantrell
