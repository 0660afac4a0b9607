#include "system/lock_file.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "support/child_process.h"
#include "support/failure_of.h"
#include "support/local_https_server.h"

namespace Vantrell {
namespace {

using Testing::TemporaryDirectory;
using Testing::WriteFile;

struct stat StatOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

// What is at the lock file's name before it is opened, and what opening it does. A refused file is
// left as it was; through a hard link, that is the other file too.
TEST(LockFile, TakesOnlyAFileThatNoOtherAccountCanOpen) {
  struct Case {
    std::string name;
    std::string plant;    // shell commands run in the folder; "" for nothing there
    std::string refusal;  // empty: opened and taken; FOLDER and FOLDER_GROUP stand for the folder's
    unsigned modeAfter;   // of a file taken
    bool keepsItsGroup;   // a file taken keeps its group, or has the folder's after
  };
  const uid_t self = geteuid();
  const std::string other = self == 0 ? "501" : "0";
  const std::string ofAnotherGroup = "its group 4321 is not the group FOLDER_GROUP of FOLDER, and its mode ";
  const Case cases[] = {
      {"nothing there", "", "", 0640, false},
      {"a file of the user's, 0640", "touch lock && chmod 0640 lock", "", 0640, false},
      {"a file of the user's that others may read", "touch lock && chmod 0644 lock", "", 0640, false},
      {"a file of the user's that anyone may write", "touch lock && chmod 0666 lock", "", 0640, false},
      {"a file of the user's whose other group may read it", "touch lock && chmod 0640 lock && chgrp 4321 lock", "",
       0640, false},
      {"another account's file, 0600", "touch lock && chmod 0600 lock && chown " + other + " lock", "", 0600, false},
      {"another account's file of another group that the group cannot open",
       "touch lock && chmod 0610 lock && chown " + other + ":4321 lock", "", 0610, true},
      {"another account's file that others may read", "touch lock && chmod 0644 lock && chown " + other + " lock",
       "its mode 0644 lets every user open it", 0, false},
      {"another account's file of another group that the group may read",
       "touch lock && chmod 0640 lock && chown " + other + ":4321 lock",
       ofAnotherGroup + "0640 lets that group open it", 0, false},
      {"another account's file of another group that the group may write",
       "touch lock && chmod 0620 lock && chown " + other + ":4321 lock",
       ofAnotherGroup + "0620 lets that group open it", 0, false},
      {"a hard link to a file of the user's that others may read",
       "touch target && chmod 0644 target && ln target lock", "it has 2 hard links", 0, false},
      {"a symbolic link", "touch target && chmod 0600 target && ln -s target lock", "it is a symbolic link", 0, false},
      {"a folder", "mkdir -m 0700 lock", "it is not a regular file", 0, false},
      {"a FIFO", "mkfifo -m 0600 lock", "it is not a regular file", 0, false},
  };
  for (const Case& c : cases) {
    if (self != 0 && (c.plant.find("chown") != std::string::npos || c.plant.find("chgrp") != std::string::npos)) {
      continue;  // only root can give a file away
    }
    TemporaryDirectory folder;
    const std::string path = folder.Path() + "/lock";
    const gid_t folderGroup = StatOf(folder.Path()).st_gid;
    if (!c.plant.empty()) {
      ASSERT_EQ(std::system(("cd '" + folder.Path() + "' && " + c.plant).c_str()), 0) << c.name;
    }
    if (c.refusal.empty()) {
      const gid_t groupBefore = c.plant.empty() ? folderGroup : StatOf(path).st_gid;
      LockFile lock = LockFile::Open(path);
      EXPECT_TRUE(lock.TryTake()) << c.name;
      const struct stat status = StatOf(path);
      EXPECT_TRUE(S_ISREG(status.st_mode)) << c.name;
      EXPECT_EQ(status.st_mode & 07777, c.modeAfter) << c.name;
      EXPECT_EQ(status.st_gid, c.keepsItsGroup ? groupBefore : folderGroup) << c.name;
      continue;
    }
    const struct stat before = StatOf(path);
    std::string refusal = c.refusal;
    if (const std::size_t at = refusal.find("FOLDER_GROUP"); at != std::string::npos) {
      refusal.replace(at, std::string_view("FOLDER_GROUP").size(), std::to_string(folderGroup));
    }
    if (const std::size_t at = refusal.find("FOLDER"); at != std::string::npos) {
      refusal.replace(at, std::string_view("FOLDER").size(), folder.Path());
    }
    EXPECT_EQ(Testing::FailureOf([&] { LockFile::Open(path); }),
              "Vantrell.VantrellException: The lock file " + path + " is refused: " + refusal)
        << c.name;
    const struct stat after = StatOf(path);
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    EXPECT_EQ(after.st_uid, before.st_uid) << c.name;
    EXPECT_EQ(after.st_gid, before.st_gid) << c.name;
  }
}

TEST(LockFile, ANewFileTakesTheGroupOfItsFolder) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can give the folder another group";
  }
  TemporaryDirectory folder;
  ASSERT_EQ(chown(folder.Path().c_str(), 0, 80), 0);
  const std::string path = folder.Path() + "/lock";
  const mode_t mask = umask(0);
  LockFile::Open(path);
  umask(mask);
  EXPECT_EQ(StatOf(path).st_gid, 80u);
  EXPECT_EQ(StatOf(path).st_mode & 07777, 0640u);
}

TEST(LockFile, IsExclusiveAndFreedWithItsObject) {
  TemporaryDirectory folder;
  const std::string path = folder.Path() + "/lock";
  std::optional<LockFile> first(LockFile::Open(path));
  ASSERT_TRUE(first->TryTake());
  LockFile second = LockFile::Open(path);
  EXPECT_FALSE(second.TryTake());
  first.reset();
  EXPECT_TRUE(second.TryTake());
}

}  // namespace
}  // namespace Vantrell
