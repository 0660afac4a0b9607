#include "system/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/failure_of.h"
#include "support/local_https_server.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;
using Testing::FolderEntries;
using Testing::ReadFile;
using Testing::TemporaryDirectory;
using Testing::WriteFile;

TEST(PrivateFolder, IsTheUsersAloneAndKnowsItsName) {
  TemporaryDirectory parent;
  const PrivateFolder folder = PrivateFolder::Make(parent.Path() + "/run-XXXXXX");
  struct stat status {};
  ASSERT_EQ(lstat(folder.Path().c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_EQ(status.st_uid, geteuid());
  EXPECT_EQ(folder.Path(), parent.Path() + "/run-" + folder.RandomPart());
  EXPECT_TRUE(folder.IsAt(folder.Path()));

  // Moved away, it is still itself under its new name; a folder or a link at its old name is not.
  const std::string moved = parent.Path() + "/moved";
  fs::rename(folder.Path(), moved);
  EXPECT_TRUE(folder.IsAt(moved));
  fs::create_directory(folder.Path());
  EXPECT_FALSE(folder.IsAt(folder.Path()));
  fs::remove(folder.Path());
  fs::create_directory_symlink(moved, folder.Path());
  EXPECT_FALSE(folder.IsAt(folder.Path()));

  folder.SetMode(0755);
  ASSERT_EQ(lstat(moved.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
}

// Moved by its own hand, it is at home under the new name and keeps the random part it was made
// with; whether it stays when its run ends is its own to say.
TEST(PrivateFolder, FollowsItsMoveAndRemembersWhetherItStays) {
  TemporaryDirectory parent;
  PrivateFolder folder = PrivateFolder::Make(parent.Path() + "/run-XXXXXX");
  const std::string made = folder.Path();
  const std::string randomPart = folder.RandomPart();
  const std::string moved = parent.Path() + "/run-" + randomPart + "-complete";

  folder.MoveTo(moved);

  EXPECT_EQ(folder.Path(), moved);
  EXPECT_EQ(folder.RandomPart(), randomPart);
  EXPECT_TRUE(folder.IsAt(moved));
  EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
  EXPECT_EQ(Testing::FailureOf([&] { folder.MoveTo(parent.Path() + "/missing/inside"); }),
            "Vantrell.SystemException: Cannot rename '" + moved + "' to '" + parent.Path() +
                "/missing/inside': No such file or directory");
  EXPECT_EQ(folder.Path(), moved);

  EXPECT_FALSE(folder.IsKept());
  folder.Keep();
  EXPECT_TRUE(folder.IsKept());
}

// Leftovers are the user's real folders named as Make names them that no live folder holds.
TEST(PrivateFolder, LeftoversAreOnlyTheUsersUnheldFoldersOfThatName) {
  TemporaryDirectory parent;
  const std::string folder = parent.Path();
  fs::create_directory(folder + "/run-a1B2c3");
  fs::create_directory(folder + "/run-d4E5f6");
  WriteFile(folder + "/run-file00", "");
  fs::create_directory_symlink(folder + "/run-a1B2c3", folder + "/run-link00");
  fs::create_directory(folder + "/run-short");
  fs::create_directory(folder + "/run-toolong1");
  fs::create_directory(folder + "/run-a_b-c.");
  fs::create_directory(folder + "/other-a1B2c3");
  if (geteuid() == 0) {
    fs::create_directory(folder + "/run-others");
    ASSERT_EQ(chown((folder + "/run-others").c_str(), 501, 20), 0);
  }
  const std::optional<PrivateFolder> live(PrivateFolder::Make(folder + "/run-XXXXXX"));

  EXPECT_EQ(LeftoverPrivateFolders(folder, "run-"),
            (std::vector<std::string>{folder + "/run-a1B2c3", folder + "/run-d4E5f6"}));
}

TEST(RemoveTree, RemovesEverythingBelowWithoutFollowingLinks) {
  TemporaryDirectory parent;
  const std::string outside = parent.Path() + "/outside";
  WriteFile(outside + "/precious", "precious");
  const std::string tree = parent.Path() + "/tree";
  WriteFile(tree + "/Contents/MacOS/RustDesk", "#!/bin/sh\n", 0755);
  WriteFile(tree + "/Contents/Info.plist", "<plist/>", 0444);
  fs::create_directory_symlink(outside, tree + "/Contents/link");
  fs::create_symlink(outside + "/precious", tree + "/file-link");
  fs::create_directories(tree + "/empty/deeper");
  fs::permissions(tree + "/empty/deeper", fs::perms::owner_all);

  RemoveTree(tree);

  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(FolderEntries(parent.Path()), std::vector<std::string>{"outside"});
  EXPECT_EQ(ReadFile(outside + "/precious"), "precious");
}

TEST(RemoveTree, RemovesALinkItselfAndNothingIsNoFailure) {
  TemporaryDirectory parent;
  const std::string outside = parent.Path() + "/outside";
  WriteFile(outside + "/precious", "precious");
  fs::create_directory_symlink(outside, parent.Path() + "/link");

  RemoveTree(parent.Path() + "/link");
  RemoveTree(parent.Path() + "/missing");

  EXPECT_EQ(FolderEntries(parent.Path()), std::vector<std::string>{"outside"});
  EXPECT_EQ(ReadFile(outside + "/precious"), "precious");
}

TEST(RemoveTree, NamesWhatCannotBeRemoved) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "root may remove from a folder without write permission";
  }
  TemporaryDirectory parent;
  const std::string tree = parent.Path() + "/tree";
  WriteFile(tree + "/locked/file", "");
  fs::permissions(tree + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(Testing::FailureOf([&] { RemoveTree(tree); }),
            "Vantrell.SystemException: Cannot remove '" + tree + "/locked/file': Permission denied");
  fs::permissions(tree + "/locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace Vantrell
