#include "system/owned_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/local_https_server.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;

// A bundle of the user's, then one change to it each: only the untouched one is wholly the user's.
TEST(OwnedTree, ABundleIsTheUsersOnlyWhenAllOfItIsAndNoneOfItIsWritableByOthers) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> change;
    bool owned;
  };
  const Case cases[] = {
      {"untouched", [](const std::string&) {}, true},
      {"a link inside the bundle",
       [](const std::string& b) { fs::create_symlink("MacOS/tool", b + "/Contents/Current"); }, true},
      {"a file writable by the group",
       [](const std::string& b) { fs::permissions(b + "/Contents/MacOS/tool", static_cast<fs::perms>(0775)); }, false},
      {"a folder writable by others",
       [](const std::string& b) { fs::permissions(b + "/Contents", static_cast<fs::perms>(0757)); }, false},
      {"an absolute link", [](const std::string& b) { fs::create_symlink("/bin/sh", b + "/Contents/MacOS/other"); },
       false},
      {"a link out of the bundle", [](const std::string& b) { fs::create_symlink("../../x", b + "/Contents/MacOS/x"); },
       false},
      {"a file of another account",
       [](const std::string& b) { ASSERT_EQ(lchown((b + "/Contents/Info.plist").c_str(), 502, 20), 0); }, false},
      {"a pipe", [](const std::string& b) { ASSERT_EQ(mkfifo((b + "/Contents/pipe").c_str(), 0644), 0); }, false},
  };
  for (const Case& c : cases) {
    if (geteuid() != 0 && c.name == "a file of another account") {
      continue;
    }
    Testing::TemporaryDirectory folder;
    const std::string bundle = folder.Path() + "/RustDesk.app";
    Testing::WriteFile(bundle + "/Contents/MacOS/tool", "#!/bin/sh\n", 0755);
    Testing::WriteFile(bundle + "/Contents/Info.plist", "<plist/>", 0644);
    for (const std::string& path : {bundle, bundle + "/Contents", bundle + "/Contents/MacOS"}) {
      fs::permissions(path, static_cast<fs::perms>(0755));
    }
    c.change(bundle);
    EXPECT_EQ(BelongsWhollyTo(bundle, geteuid()), c.owned) << c.name;
  }
  EXPECT_FALSE(BelongsWhollyTo("/nonexistent/RustDesk.app", geteuid()));
}

}  // namespace
}  // namespace Vantrell
