#include "install/launchd_jobs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/failure_of.h"
#include "support/local_https_server.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;

using Testing::ReadFile;
using Testing::WriteFile;

const std::string kDaemonList = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Label</key>
	<string>com.carriez.RustDesk_service</string>
	<key>ProgramArguments</key>
	<array>
		<string>/bin/sh</string>
		<string>-c</string>
		<string>sleep 3; if pgrep -f '/Applications/RustDesk.app/Contents/MacOS/RustDesk --server' &gt; /dev/null; then /Applications/RustDesk.app/Contents/MacOS/RustDesk --service; fi</string>
	</array>
	<key>RunAtLoad</key>
	<true/>
	<key>KeepAlive</key>
	<true/>
	<key>ThrottleInterval</key>
	<integer>1</integer>
	<key>WorkingDirectory</key>
	<string>/Applications/RustDesk.app/Contents/MacOS/</string>
</dict>
</plist>
)";

const std::string kAgentList = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Label</key>
	<string>com.carriez.RustDesk_server</string>
	<key>LimitLoadToSessionType</key>
	<array>
		<string>LoginWindow</string>
		<string>Aqua</string>
	</array>
	<key>ProgramArguments</key>
	<array>
		<string>/Applications/RustDesk.app/Contents/MacOS/RustDesk</string>
		<string>--server</string>
	</array>
	<key>RunAtLoad</key>
	<true/>
	<key>KeepAlive</key>
	<dict>
		<key>SuccessfulExit</key>
		<false/>
		<key>AfterInitialDemand</key>
		<false/>
	</dict>
	<key>ThrottleInterval</key>
	<integer>1</integer>
	<key>WorkingDirectory</key>
	<string>/Applications/RustDesk.app/Contents/MacOS/</string>
</dict>
</plist>
)";

struct stat StatOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

// Only root can give a file to root:wheel and replace another account's.
class PropertyLists : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root";
    }
    // A caller's mask must not reach the lists.
    previousMask_ = ::umask(077);
  }
  void TearDown() override { ::umask(previousMask_); }

  std::string Folder() const { return folder_.Path(); }
  std::string DaemonPath() const { return Folder() + "/com.carriez.RustDesk_service.plist"; }

  void ExpectInstalled(const std::string& path, const std::string& text) const {
    EXPECT_EQ(ReadFile(path), text);
    const struct stat status = StatOf(path);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_gid, 0u);
    EXPECT_EQ(status.st_nlink, 1u);
    EXPECT_EQ(Testing::FolderEntries(Folder()), std::vector<std::string>{fs::path(path).filename().string()});
  }

  Testing::TemporaryDirectory folder_;
  Testing::TemporaryDirectory elsewhere_;
  mode_t previousMask_ = 0;
};

TEST_F(PropertyLists, EachJobGetsItsWholeListOwnedByRootWheelWithMode0644) {
  EXPECT_TRUE(InstallPropertyList(Folder(), LaunchdJob::Daemon));
  ExpectInstalled(DaemonPath(), kDaemonList);
  Testing::TemporaryDirectory agents;
  EXPECT_TRUE(InstallPropertyList(agents.Path(), LaunchdJob::Agent));
  EXPECT_EQ(ReadFile(agents.Path() + "/com.carriez.RustDesk_server.plist"), kAgentList);
}

TEST_F(PropertyLists, AListInPlaceIsLeftAsItIsAndReportedUnchanged) {
  ASSERT_TRUE(InstallPropertyList(Folder(), LaunchdJob::Daemon));
  const ino_t inode = StatOf(DaemonPath()).st_ino;
  EXPECT_FALSE(InstallPropertyList(Folder(), LaunchdJob::Daemon));
  EXPECT_EQ(StatOf(DaemonPath()).st_ino, inode);
}

// Whatever another account planted at the name is replaced by a new file, and nothing it leads to
// or shares an inode with is written.
TEST_F(PropertyLists, WhateverIsPlantedAtTheNameIsReplacedNeverWrittenThrough) {
  const std::string target = elsewhere_.Path() + "/target";
  const std::string other = elsewhere_.Path() + "/other-link";
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"a user's file, mode 0666",
       [&] {
         WriteFile(DaemonPath(), "planted", 0666);
         ASSERT_EQ(::chown(DaemonPath().c_str(), 502, 20), 0);
       },
       [] {}},
      {"root's file with the list's text and another mode",
       [&] {
         WriteFile(DaemonPath(), kDaemonList, 0664);
         ASSERT_EQ(::chown(DaemonPath().c_str(), 0, 0), 0);
       },
       [] {}},
      {"the list's text in a file of another group",
       [&] {
         WriteFile(DaemonPath(), kDaemonList, 0644);
         ASSERT_EQ(::chown(DaemonPath().c_str(), 0, 20), 0);
       },
       [] {}},
      {"a link to a file elsewhere",
       [&] {
         WriteFile(target, "kept");
         fs::create_symlink(target, DaemonPath());
       },
       [&] { EXPECT_EQ(ReadFile(target), "kept"); }},
      {"a link that leads nowhere", [&] { fs::create_symlink(elsewhere_.Path() + "/none", DaemonPath()); },
       [&] { EXPECT_FALSE(fs::exists(elsewhere_.Path() + "/none")); }},
      {"a file with another hard link",
       [&] {
         WriteFile(DaemonPath(), kDaemonList);
         fs::create_hard_link(DaemonPath(), other);
       },
       [&] {
         EXPECT_EQ(ReadFile(other), kDaemonList);
         EXPECT_EQ(StatOf(other).st_nlink, 1u);
       }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(DaemonPath().c_str(), 0666), 0); }, [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(DaemonPath());
    fs::remove_all(target);
    fs::remove_all(other);
    c.plant();
    EXPECT_TRUE(InstallPropertyList(Folder(), LaunchdJob::Daemon));
    ExpectInstalled(DaemonPath(), kDaemonList);
    c.check();
  }
}

TEST_F(PropertyLists, AFolderAtTheNameOrNoFolderFailsNamingTheList) {
  fs::create_directory(DaemonPath());
  EXPECT_EQ(Testing::FailureOf([&] { InstallPropertyList(Folder(), LaunchdJob::Daemon); }),
            "Vantrell.IOException: Could not write " + DaemonPath() + ": " + DaemonPath() + " is a folder");
  EXPECT_TRUE(fs::is_directory(DaemonPath()));
  EXPECT_EQ(Testing::FailureOf([&] { InstallPropertyList(Folder() + "/missing", LaunchdJob::Daemon); }),
            "Vantrell.SystemException: Could not write " + Folder() +
                "/missing/com.carriez.RustDesk_service.plist: No such file or directory");
}

}  // namespace
}  // namespace Vantrell
