#include "system/file_system.h"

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
using Testing::FailureOf;
using Testing::TemporaryDirectory;
using Testing::WriteFile;

// Whether each question follows a link: IsFile and IsFolder ask about what it leads to, IsPresent
// and EntryStatusAt about the link itself.
TEST(FileSystem, TellsWhatIsAtAPath) {
  struct Case {
    std::string name;
    bool file, folder, present, entryIsFolder;
  };
  const Case cases[] = {
      {"file", true, false, true, false},           {"folder", false, true, true, true},
      {"link-to-file", true, false, true, false},   {"link-to-folder", false, true, true, false},
      {"dangling-link", false, false, true, false}, {"nothing", false, false, false, false},
  };
  TemporaryDirectory parent;
  const std::string root = parent.Path() + "/";
  WriteFile(root + "file", "");
  fs::create_directory(root + "folder");
  fs::create_symlink(root + "file", root + "link-to-file");
  fs::create_directory_symlink(root + "folder", root + "link-to-folder");
  fs::create_symlink(root + "missing", root + "dangling-link");
  for (const Case& c : cases) {
    const std::string path = root + c.name;
    EXPECT_EQ(IsFile(path), c.file) << c.name;
    EXPECT_EQ(IsFolder(path), c.folder) << c.name;
    EXPECT_EQ(IsPresent(path), c.present) << c.name;
    const std::optional<EntryStatus> status = EntryStatusAt(path);
    ASSERT_EQ(status.has_value(), c.present) << c.name;
    if (status) {
      EXPECT_EQ(status->isFolder, c.entryIsFolder) << c.name;
      EXPECT_EQ(status->owner, geteuid()) << c.name;
    }
  }
}

TEST(FileSystem, MakesFoldersRenamesAndReadsPermissions) {
  TemporaryDirectory parent;
  const std::string folder = parent.Path() + "/made";
  const mode_t mask = umask(0);
  MakeFolder(folder, 0750);
  umask(mask);
  EXPECT_EQ(PermissionsOf(folder), 0750u);
  EXPECT_EQ(FailureOf([&] { MakeFolder(folder, 0700); }),
            "Vantrell.SystemException: Cannot create '" + folder + "': File exists");

  const std::string moved = parent.Path() + "/moved";
  Rename(folder, moved);
  EXPECT_TRUE(IsFolder(moved));
  EXPECT_FALSE(IsPresent(folder));
  EXPECT_EQ(FailureOf([&] { Rename(folder, moved); }),
            "Vantrell.SystemException: Cannot rename '" + folder + "' to '" + moved + "': No such file or directory");
  EXPECT_EQ(FailureOf([&] { PermissionsOf(folder); }),
            "Vantrell.SystemException: Cannot look at '" + folder + "': No such file or directory");
}

TEST(FileSystem, ListsTheNamesWithAPrefixSorted) {
  TemporaryDirectory parent;
  const std::string folder = parent.Path();
  for (const char* name : {".run-b", "run-c", ".run-a", "other.run-", ".ru"}) {
    WriteFile(folder + "/" + name, "");
  }
  fs::create_directory(folder + "/.run-folder");
  fs::create_symlink(folder + "/missing", folder + "/.run-link");
  EXPECT_EQ(NamesStartingWith(folder, ".run-"),
            (std::vector<std::string>{".run-a", ".run-b", ".run-folder", ".run-link"}));
  EXPECT_EQ(NamesStartingWith(folder, "none"), std::vector<std::string>{});
}

}  // namespace
}  // namespace Vantrell
