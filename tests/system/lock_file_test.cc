#include "system/lock_file.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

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

// What is at the lock file's name before it is opened, and what opening it does.
TEST(LockFile, TakesOnlyAFileThatNoOtherAccountCanOpen) {
  struct Case {
    std::string name;
    std::string plant;    // shell commands run in the folder; "" for nothing there
    std::string refusal;  // empty: opened and taken
    unsigned modeAfter;
  };
  const uid_t self = geteuid();
  const std::string other = self == 0 ? "501" : "0";
  const Case cases[] = {
      {"nothing there", "", "", 0640},
      {"a file of the user's, 0640", "touch lock && chmod 0640 lock", "", 0640},
      {"a file of the user's that others may read", "touch lock && chmod 0644 lock", "", 0640},
      {"a file of the user's that anyone may write", "touch lock && chmod 0666 lock", "", 0640},
      {"another account's file, 0600", "touch lock && chmod 0600 lock && chown " + other + " lock", "", 0600},
      {"another account's file that others may read", "touch lock && chmod 0644 lock && chown " + other + " lock",
       "its mode 0644 lets every user open it", 0644},
      {"a symbolic link", "touch target && chmod 0600 target && ln -s target lock", "it is a symbolic link", 0},
      {"a folder", "mkdir -m 0700 lock", "it is not a regular file", 0},
      {"a FIFO", "mkfifo -m 0600 lock", "it is not a regular file", 0},
  };
  for (const Case& c : cases) {
    if (self != 0 && c.plant.find("chown") != std::string::npos) {
      continue;  // only root can give a file away
    }
    TemporaryDirectory folder;
    const std::string path = folder.Path() + "/lock";
    if (!c.plant.empty()) {
      ASSERT_EQ(std::system(("cd '" + folder.Path() + "' && " + c.plant).c_str()), 0) << c.name;
    }
    if (!c.refusal.empty()) {
      EXPECT_EQ(Testing::FailureOf([&] { LockFile::Open(path); }),
                "Vantrell.VantrellException: The lock file " + path + " is refused: " + c.refusal)
          << c.name;
      continue;
    }
    LockFile lock = LockFile::Open(path);
    EXPECT_TRUE(lock.TryTake()) << c.name;
    const struct stat status = StatOf(path);
    EXPECT_TRUE(S_ISREG(status.st_mode)) << c.name;
    EXPECT_EQ(status.st_mode & 07777, c.modeAfter) << c.name;
    EXPECT_EQ(status.st_gid, StatOf(folder.Path()).st_gid) << c.name;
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
