#include "system/staging_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/local_https_server.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::TemporaryDirectory;
using Testing::WriteFile;

struct stat StatusOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

// Made, it is the user's alone and marked "copying"; once its copy is complete, the marker records
// that very copy, and after the exchange the folder holds what was installed.
TEST(StagingFolder, MarksItsCopyAndExchangesIt) {
  TemporaryDirectory parent;
  StagingFolder staging = StagingFolder::Make(parent.Path(), ".stage-");
  const struct stat made = StatusOf(staging.Path());
  EXPECT_EQ(made.st_mode & 07777, 0700u);
  EXPECT_EQ(made.st_uid, geteuid());
  EXPECT_EQ(ReadFile(staging.Path() + "/marker"), "copying\n");
  EXPECT_EQ(staging.Copy(), StagedCopy::Unfinished);

  WriteFile(staging.CopyPath() + "/new", "new");
  staging.MarkCopyComplete(0755);
  const struct stat copy = StatusOf(staging.CopyPath());
  EXPECT_EQ(copy.st_mode & 07777, 0755u);
  EXPECT_EQ(ReadFile(staging.Path() + "/marker"),
            "complete " + std::to_string(copy.st_dev) + " " + std::to_string(copy.st_ino) + "\n");
  EXPECT_EQ(staging.Copy(), StagedCopy::Complete);

  WriteFile(parent.Path() + "/App.app/old", "old");
  staging.PutCopyInPlace("App.app");
  EXPECT_EQ(ReadFile(parent.Path() + "/App.app/new"), "new");
  EXPECT_EQ(ReadFile(staging.CopyPath() + "/old"), "old");
  EXPECT_EQ(staging.Copy(), StagedCopy::Replaced);

  staging.Remove();
  EXPECT_EQ(Testing::FolderEntries(parent.Path()), std::vector<std::string>{"App.app"});
}

// Moved away by someone who may write in the parent, it is no longer at its name; its removal
// empties it where it is and removes nothing at its old name.
TEST(StagingFolder, MovedAwayItKnowsAndItsRemovalTouchesNothingAtItsName) {
  TemporaryDirectory parent;
  StagingFolder staging = StagingFolder::Make(parent.Path(), ".stage-");
  EXPECT_TRUE(staging.IsAtItsName());
  const std::string name = staging.Path();
  fs::rename(name, parent.Path() + "/moved");
  WriteFile(name + "/precious", "precious");
  EXPECT_FALSE(staging.IsAtItsName());

  staging.Remove();

  EXPECT_EQ(ReadFile(name + "/precious"), "precious");
  EXPECT_EQ(Testing::FolderEntries(parent.Path() + "/moved"), std::vector<std::string>{});
}

// Only a folder of mode 0700, of the effective user, with a marker that is a regular file of the
// user's, counts as a run's own.
TEST(StagingFolder, OnlyAProvenFolderOpensAsARunsOwn) {
  TemporaryDirectory parent;
  const std::string folder = parent.Path();
  const UniqueFd descriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct Case {
    std::string name;
    mode_t mode;
    std::string marker;  // "link": a link to a marker elsewhere; empty: none
    bool own;
  };
  WriteFile(folder + "/elsewhere", "copying\n");
  const Case cases[] = {
      {"proven", 0700, "copying\n", true},
      {"no marker", 0700, "", false},
      {"group may enter", 0750, "copying\n", false},
      {"a link for a marker", 0700, "link", false},
  };
  for (const Case& c : cases) {
    const std::string path = folder + "/" + c.name;
    fs::create_directory(path);
    if (c.marker == "link") {
      fs::create_symlink(folder + "/elsewhere", path + "/marker");
    } else if (!c.marker.empty()) {
      WriteFile(path + "/marker", c.marker);
    }
    fs::permissions(path, static_cast<fs::perms>(c.mode));
    EXPECT_EQ(StagingFolder::OpenOwn(descriptor.Get(), folder, c.name).has_value(), c.own) << c.name;
  }
  fs::create_directory_symlink(folder + "/proven", folder + "/a link");
  EXPECT_FALSE(StagingFolder::OpenOwn(descriptor.Get(), folder, "a link").has_value());
  if (geteuid() == 0) {
    ASSERT_EQ(chown((folder + "/proven").c_str(), 501, 20), 0);
    EXPECT_FALSE(StagingFolder::OpenOwn(descriptor.Get(), folder, "proven").has_value());
  }
}

}  // namespace
}  // namespace Vantrell
