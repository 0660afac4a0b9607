#include "system/remove_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/local_https_server.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;
using Testing::FolderEntries;
using Testing::ReadFile;
using Testing::WriteFile;

class RemoveTreeTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return temporary_.Path() + "/" + name; }

  Testing::TemporaryDirectory temporary_;
};

TEST_F(RemoveTreeTest, RemovesAFolderWithEverythingInItButFollowsNoLink) {
  WriteFile(Path("outside/kept"), "kept");
  WriteFile(Path("copy/Contents/MacOS/RustDesk"), "binary", 0755);
  WriteFile(Path("copy/Contents/Info.plist"), "plist");
  fs::create_directories(Path("copy/empty"));
  fs::create_symlink(Path("outside"), Path("copy/Contents/folder-link"));
  fs::create_symlink(Path("outside/kept"), Path("copy/file-link"));

  EXPECT_EQ(RemoveTree(Path("copy")), 0);

  EXPECT_EQ(FolderEntries(temporary_.Path()), std::vector<std::string>{"outside"});
  EXPECT_EQ(ReadFile(Path("outside/kept")), "kept");
}

TEST_F(RemoveTreeTest, ALinkAtThePathIsRemovedItself) {
  WriteFile(Path("outside/kept"), "kept");
  fs::create_symlink(Path("outside"), Path("link"));

  EXPECT_EQ(RemoveTree(Path("link")), 0);

  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("link"))));
  EXPECT_EQ(ReadFile(Path("outside/kept")), "kept");
}

TEST_F(RemoveTreeTest, NothingThereIsNothingToDoAndAFileIsRemoved) {
  EXPECT_EQ(RemoveTree(Path("missing")), 0);
  WriteFile(Path("file"), "x");
  EXPECT_EQ(RemoveTree(Path("file")), 0);
  EXPECT_EQ(FolderEntries(temporary_.Path()), std::vector<std::string>{});
}

TEST_F(RemoveTreeTest, WhatCannotBeRemovedIsReportedAndTheRestRemoved) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root may remove entries of any folder";
  }
  WriteFile(Path("copy/locked/file"), "x");
  WriteFile(Path("copy/free"), "x");
  ASSERT_EQ(::chmod(Path("copy/locked").c_str(), 0500), 0);

  EXPECT_EQ(RemoveTree(Path("copy")), EACCES);

  EXPECT_EQ(FolderEntries(Path("copy")), std::vector<std::string>{"locked"});
  ::chmod(Path("copy/locked").c_str(), 0700);
}

}  // namespace
}  // namespace Vantrell
