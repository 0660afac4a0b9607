#include "install/rustdesk_installation_manager.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/failure.h"
#include "install/vantrell_exception.h"
#include "launcher/logging/logging.h"
#include "process/process_async_helper.h"
#include "support/local_https_server.h"

namespace Vantrell {
namespace {

using Testing::LocalHttpsServer;
using Testing::ReadFile;
using Testing::TemporaryDirectory;
using Testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kImage = "Vantrell test disk image 1.2.7\n";
constexpr const char* kImageSha256 = "bc4366af116b73203b448043ce4e63502e9e1647505282a1bb2fda87ebcd8a84";
constexpr const char* kReleasePath = "/rustdesk/rustdesk/releases/download/";
constexpr const char* kImagePath = "/rustdesk/rustdesk/releases/download/1.2.7/rustdesk-1.2.7-aarch64.dmg";

// Each entry of the log file, header line and indented lines together.
std::vector<std::string> Entries(const std::string& log, const std::string& category) {
  std::vector<std::string> entries;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("[")) {
      entries.emplace_back();
    }
    if (!entries.empty()) {
      entries.back() += line + "\n";
    }
  }
  std::erase_if(entries, [&](const std::string& entry) {
    return entry.find(" " + category + "[0]\n") == std::string::npos;
  });
  return entries;
}

std::string Entry(const std::string& label, const std::string& message) {
  return "[2025-03-14 09:26:53] " + label + ": Vantrell.RustDeskInstallationManager[0]\n      " + message + "\n";
}

std::string FailedEntry(const std::string& failure) {
  return Entry("fail", "Failed to download and install RustDesk\n      " + failure);
}

// A temporary Mac: /Applications, /tmp and /Volumes under one folder, the release on a local
// HTTPS server, and fake hdiutil, rm and cp first on PATH. Every tool (and the installed
// RustDesk) appends one line "name [arg] [arg]..." to calls.log.
class Installer : public ::testing::Test {
 protected:
  Installer() {
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("PATH", (Root("/bin") + ":/usr/bin:/bin").c_str(), 1);
    WriteFile(served_.Path() + kImagePath, kImage);
    WriteFile(Root("/calls.log"), "");
    std::filesystem::create_directories(Root("/tmp"));
    std::filesystem::create_directories(Root("/Volumes"));
    std::filesystem::create_directories(Root("/Applications"));
    // What the disk image holds.
    WriteFile(Root("/image-content/RustDesk.app/Contents/MacOS/RustDesk"), Recorder("RustDesk") + "echo 1.2.7\n", 0755);
    WriteTool("hdiutil",
              "if [ \"$1\" = attach ]; then mkdir -p \"$4\" && /bin/cp -R " + Root("/image-content") +
                  "/. \"$4\"/; else /bin/rm -rf \"$2\"; fi\n");
    WriteTool("rm", "exec /bin/rm \"$@\"\n");
    WriteTool("cp", "exec /bin/cp \"$@\"\n");

    layout_.probeExecutable = Root("/Applications/RustDesk.app/Contents/MacOS/RustDesk");
    layout_.installedBundle = Root("/Applications/RustDesk.app");
    layout_.copyTarget = Root("/Applications/");
    layout_.imageFile = Root("/tmp/rustdesk-1.2.7-aarch64.dmg");
    layout_.mountPoint = Root("/Volumes/RustDesk");
    layout_.bundleInImage = Root("/Volumes/RustDesk/RustDesk.app");
    layout_.releaseBase = server_.BaseUrl() + kReleasePath;
    layout_.imageSha256 = kImageSha256;
    layout_.caCertificateFile = server_.CaFile();
    layout_.probeTimeout = std::chrono::seconds(5);
    layout_.attachTimeout = std::chrono::seconds(5);
    layout_.toolTimeout = std::chrono::seconds(5);
    layout_.requestTimeout = std::chrono::seconds(20);
  }

  std::string Root(const std::string& path) const { return root_.Path() + path; }

  std::string Recorder(const std::string& name) const {
    return "#!/bin/sh\n{ printf '%s' " + name + "; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> " +
           Root("/calls.log") + "\n";
  }

  void WriteTool(const std::string& name, const std::string& body) {
    WriteFile(Root("/bin/" + name), Recorder(name) + body, 0755);
  }

  // An installed copy whose probe runs body after recording its call.
  void InstallOldCopy(const std::string& body) {
    WriteFile(layout_.probeExecutable, Recorder("RustDesk") + body, 0755);
    WriteFile(Root("/Applications/RustDesk.app/old-marker"), "old");
  }

  // Runs the decision as the run sequence does and returns the installer's log entries.
  std::vector<std::string> Run(bool forceInstall) {
    const std::string logPath = Root("/vantrell.log");
    const int descriptor = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    {
      LoggingFacility logging(LoggingOptions{LogLevel::Debug, descriptor, false, [] {
                                               return std::chrono::sys_days(std::chrono::year(2025) / 3 / 14) +
                                                      std::chrono::hours(9) + std::chrono::minutes(26) +
                                                      std::chrono::seconds(53);
                                             }});
      ProcessAsyncHelper runner(logging.GetLogger("Vantrell.ProcessAsyncHelper"));
      RustDeskInstallationManager installer(logging.GetLogger("Vantrell.RustDeskInstallationManager"), runner,
                                            layout_);
      try {
        installer.DownloadAndInstallRustDeskIfNotInstalled(forceInstall);
      } catch (...) {
        escaped_ = FailureText(std::current_exception());
      }
      logging.ShutDown();
    }
    close(descriptor);
    return Entries(ReadFile(logPath), "Vantrell.RustDeskInstallationManager");
  }

  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::istringstream lines(ReadFile(Root("/calls.log")));
    for (std::string line; std::getline(lines, line);) {
      calls.push_back(line);
    }
    return calls;
  }

  std::vector<std::string> FolderEntries(const std::string& folder) const {
    return Testing::FolderEntries(Root(folder));
  }

  std::string DownloadEntry() const {
    return Entry("dbug", "Downloading " + server_.BaseUrl() + kImagePath + " to " + Root("/tmp/rustdesk-1.2.7-aarch64.dmg"));
  }
  std::string Attach() const {
    return "hdiutil [attach] [" + Root("/tmp/rustdesk-1.2.7-aarch64.dmg") + "] [-mountpoint] [" +
           Root("/Volumes/RustDesk") + "] [-verbose]";
  }
  std::string Remove() const { return "rm [-rf] [" + Root("/Applications/RustDesk.app") + "]"; }
  std::string Copy() const {
    return "cp [-R] [" + Root("/Volumes/RustDesk/RustDesk.app") + "] [" + Root("/Applications/") + "]";
  }
  std::string Detach() const { return "hdiutil [detach] [" + Root("/Volumes/RustDesk") + "]"; }

  bool Exists(const std::string& path) const { return std::filesystem::exists(Root(path)); }

  TemporaryDirectory root_;
  TemporaryDirectory served_;
  LocalHttpsServer server_{served_.Path(), R"({"/missing/1.2.7/rustdesk-1.2.7-aarch64.dmg": {"status": 404}})"};
  InstallerLayout layout_;
  std::optional<std::string> escaped_;
};

const std::string kNotInstalled = "RustDesk not installed, downloading and installing version 1.2.7";
const std::string kForced = "RustDesk is already installed - '--force-install' parameter is true, installing";
const std::string kSkipped = "RustDesk is already installed - Skipping download and install";

TEST_F(Installer, NoCopyInstalledRunsTheWholeSequenceInOrder) {
  EXPECT_THAT(Run(false), ElementsAre(Entry("info", kNotInstalled), DownloadEntry()));
  EXPECT_EQ(escaped_, std::nullopt);
  EXPECT_THAT(Calls(), ElementsAre(Attach(), Remove(), Copy(), Detach()));
  EXPECT_EQ(ReadFile(Root("/tmp/rustdesk-1.2.7-aarch64.dmg")), kImage);
  EXPECT_THAT(FolderEntries("/tmp"), ElementsAre("rustdesk-1.2.7-aarch64.dmg"));
  EXPECT_TRUE(Exists("/Applications/RustDesk.app/Contents/MacOS/RustDesk"));
  EXPECT_FALSE(Exists("/Volumes/RustDesk"));
  EXPECT_THAT(server_.RequestLog(), ElementsAre(HasSubstr(std::string("\"path\": \"") + kImagePath + "\"")));
}

// Every row of the decision: what the installed copy prints, the force flag, the message, and
// whether the download and the replacement follow.
TEST_F(Installer, DecidesByTheProbeAndTheForceFlag) {
  struct Case {
    const char* probe;  // null: no installed copy
    bool force;
    std::string message;
    bool installs;
  };
  const Case cases[] = {
      {nullptr, false, kNotInstalled, true},
      {nullptr, true, kNotInstalled, true},
      {"echo 1.2.7", false, kSkipped, false},
      {"echo 1.1.9", false, kSkipped, false},
      {"echo 1.2.7", true, kForced, true},
      {"echo 1.2.7; exit 1", false, kSkipped, false},
      {"echo 2.0.0", false, kNotInstalled, true},
      {"echo ' 1.2.7'", false, kNotInstalled, true},
      {"true", false, kNotInstalled, true},
      {"printf 1.", false, kSkipped, false},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.probe ? c.probe : "(none)") + (c.force ? " forced" : "");
    std::filesystem::remove_all(Root("/Applications/RustDesk.app"));
    std::filesystem::remove_all(Root("/tmp/rustdesk-1.2.7-aarch64.dmg"));
    WriteFile(Root("/calls.log"), "");
    if (c.probe) {
      InstallOldCopy(std::string(c.probe) + "\n");
    }
    const std::vector<std::string> entries = Run(c.force);
    std::vector<std::string> expectedCalls;
    if (c.probe) {
      expectedCalls.push_back("RustDesk [--version]");
    }
    if (c.installs) {
      EXPECT_THAT(entries, ElementsAre(Entry("info", c.message), DownloadEntry())) << label;
      for (const std::string& call : {Attach(), Remove(), Copy(), Detach()}) {
        expectedCalls.push_back(call);
      }
      EXPECT_FALSE(Exists("/Applications/RustDesk.app/old-marker")) << label;
      EXPECT_TRUE(Exists("/tmp/rustdesk-1.2.7-aarch64.dmg")) << label;
    } else {
      EXPECT_THAT(entries, ElementsAre(Entry("info", c.message))) << label;
      EXPECT_TRUE(Exists("/Applications/RustDesk.app/old-marker")) << label;
      EXPECT_FALSE(Exists("/tmp/rustdesk-1.2.7-aarch64.dmg")) << label;
    }
    EXPECT_EQ(Calls(), expectedCalls) << label;
    EXPECT_EQ(escaped_, std::nullopt) << label;
  }
}

TEST_F(Installer, AProbeThatHangsCountsAsNotInstalled) {
  layout_.probeTimeout = std::chrono::seconds(1);
  InstallOldCopy("exec sleep 30\n");
  EXPECT_THAT(Run(false), ElementsAre(Entry("info", kNotInstalled), DownloadEntry()));
  EXPECT_THAT(Calls(), ElementsAre("RustDesk [--version]", Attach(), Remove(), Copy(), Detach()));
}

TEST_F(Installer, AProbeThatCannotStartEndsTheOperation) {
  InstallOldCopy("echo 1.2.7\n");
  std::filesystem::permissions(layout_.probeExecutable, std::filesystem::perms::owner_read);
  EXPECT_THAT(Run(true), IsEmpty());
  ASSERT_TRUE(escaped_.has_value());
  EXPECT_THAT(*escaped_, HasSubstr("Failed to start a process with file path '" + layout_.probeExecutable + "'."));
  EXPECT_THAT(Calls(), IsEmpty());
  EXPECT_THAT(server_.RequestLog(), IsEmpty());
}

// The rows of the failure table after the download: the message attached to the Error entry, the
// tools run, and what is left in /Applications.
TEST_F(Installer, ToolFailuresAreLoggedAndTheImageIsDetached) {
  struct Case {
    std::string name;
    std::string hdiutil, rm, cp;  // empty: the working fake
    std::string failure;          // empty: the installation succeeds
    std::vector<std::string> calls;
    bool oldBundleLeft, newBundleLeft;
  };
  const std::string mount = "mkdir -p \"$4\" && /bin/cp -R " + Root("/image-content") + "/. \"$4\"/";
  const std::string unmount = "/bin/rm -rf \"$2\"";
  const std::vector<Case> cases = {
      {"attach fails", "[ \"$1\" = attach ] && exit 1; " + unmount + "\n", "", "",
       "Vantrell.VantrellException: hdiutil returned exit code 1", {Attach(), Detach()}, true, false},
      {"attach hangs after mounting",
       "if [ \"$1\" = attach ]; then " + mount + "; exec sleep 30; fi; " + unmount + "\n", "", "", "",
       {Attach(), Remove(), Copy(), Detach()}, false, true},
      {"attach hangs without mounting", "[ \"$1\" = attach ] && exec sleep 30; " + unmount + "\n", "", "",
       "Vantrell.VantrellException: The disk image mounted at " + Root("/Volumes/RustDesk") + " holds no RustDesk.app",
       {Attach(), Detach()}, true, false},
      {"image without the bundle", "[ \"$1\" = attach ] && mkdir -p \"$4\" && exit 0; " + unmount + "\n", "", "",
       "Vantrell.VantrellException: The disk image mounted at " + Root("/Volumes/RustDesk") + " holds no RustDesk.app",
       {Attach(), Detach()}, true, false},
      {"remove fails", "", "exit 1\n", "", "Vantrell.VantrellException: rm returned exit code 1",
       {Attach(), Remove(), Detach()}, true, false},
      {"remove hangs", "", "exec sleep 30\n", "", "Vantrell.VantrellException: rm returned exit code ",
       {Attach(), Remove(), Detach()}, true, false},
      {"copy fails", "", "", "exit 1\n", "Vantrell.VantrellException: cp returned exit code 1",
       {Attach(), Remove(), Copy(), Detach()}, false, false},
      {"copy hangs", "", "", "exec sleep 30\n", "Vantrell.VantrellException: cp returned exit code ",
       {Attach(), Remove(), Copy(), Detach()}, false, false},
      {"copy ended by a signal", "", "", "kill -TERM $$\n", "Vantrell.VantrellException: cp returned exit code 143",
       {Attach(), Remove(), Copy(), Detach()}, false, false},
      {"detach fails", "if [ \"$1\" = attach ]; then " + mount + "; else exit 1; fi\n", "", "", "",
       {Attach(), Remove(), Copy(), Detach()}, false, true},
  };
  // Short enough to keep the hanging cases quick, long enough for a mount or a working tool to
  // finish in time on a loaded machine.
  layout_.attachTimeout = std::chrono::seconds(3);
  layout_.toolTimeout = std::chrono::seconds(3);
  for (const Case& c : cases) {
    std::filesystem::remove_all(Root("/Applications/RustDesk.app"));
    std::filesystem::remove_all(Root("/Volumes/RustDesk"));
    WriteFile(Root("/Applications/RustDesk.app/old-marker"), "old");
    WriteFile(Root("/calls.log"), "");
    WriteTool("hdiutil", c.hdiutil.empty() ? "if [ \"$1\" = attach ]; then " + mount + "; else " + unmount + "; fi\n"
                                           : c.hdiutil);
    WriteTool("rm", c.rm.empty() ? "exec /bin/rm \"$@\"\n" : c.rm);
    WriteTool("cp", c.cp.empty() ? "exec /bin/cp \"$@\"\n" : c.cp);
    const std::vector<std::string> entries = Run(false);
    if (c.failure.empty()) {
      EXPECT_THAT(entries, ElementsAre(Entry("info", kNotInstalled), DownloadEntry())) << c.name;
    } else {
      EXPECT_THAT(entries, ElementsAre(Entry("info", kNotInstalled), DownloadEntry(), FailedEntry(c.failure)))
          << c.name;
    }
    EXPECT_EQ(escaped_, std::nullopt) << c.name;
    EXPECT_EQ(Calls(), c.calls) << c.name;
    EXPECT_EQ(Exists("/Applications/RustDesk.app/old-marker"), c.oldBundleLeft) << c.name;
    EXPECT_EQ(Exists("/Applications/RustDesk.app/Contents/MacOS/RustDesk"), c.newBundleLeft) << c.name;
    EXPECT_EQ(ReadFile(Root("/tmp/rustdesk-1.2.7-aarch64.dmg")), kImage) << c.name;
  }
}

TEST_F(Installer, AToolThatCannotStartIsLoggedAsTheRunnersFailure) {
  std::filesystem::remove(Root("/bin/hdiutil"));
  setenv("PATH", Root("/bin").c_str(), 1);
  WriteFile(Root("/Applications/RustDesk.app/old-marker"), "old");
  const std::vector<std::string> entries = Run(false);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_THAT(entries[2], HasSubstr("Failed to download and install RustDesk\n      "));
  EXPECT_THAT(entries[2], HasSubstr("Failed to start a process with file path 'hdiutil'."));
  EXPECT_THAT(Calls(), IsEmpty());
  EXPECT_TRUE(Exists("/Applications/RustDesk.app/old-marker"));
}

// A failed download leaves /tmp as it was and runs no tool; the earlier image stays.
TEST_F(Installer, DownloadFailuresRunNoToolAndKeepTheEarlierImage) {
  struct Case {
    std::string releaseBase;
    std::string digest;
    std::string failure;
  };
  const std::string mismatch = "00000000000000000000000000000000000000000000000000000000000000ff";
  const Case cases[] = {
      {server_.BaseUrl() + "/missing/", kImageSha256,
       "Vantrell.HttpRequestException: Response status code does not indicate success: 404 (Not Found)."},
      {layout_.releaseBase, mismatch,
       "Vantrell.VantrellException: The SHA-256 digest of the download from " + server_.BaseUrl() + kImagePath +
           " is " + kImageSha256 + ", but " + mismatch + " was expected"},
  };
  for (const Case& c : cases) {
    layout_.releaseBase = c.releaseBase;
    layout_.imageSha256 = c.digest;
    WriteFile(Root("/tmp/rustdesk-1.2.7-aarch64.dmg"), "earlier image");
    const std::string url = c.releaseBase + "1.2.7/rustdesk-1.2.7-aarch64.dmg";
    EXPECT_THAT(Run(false),
                ElementsAre(Entry("info", kNotInstalled),
                            Entry("dbug", "Downloading " + url + " to " + Root("/tmp/rustdesk-1.2.7-aarch64.dmg")),
                            FailedEntry(c.failure)));
    EXPECT_THAT(Calls(), IsEmpty());
    EXPECT_EQ(ReadFile(Root("/tmp/rustdesk-1.2.7-aarch64.dmg")), "earlier image");
    EXPECT_THAT(FolderEntries("/tmp"), ElementsAre("rustdesk-1.2.7-aarch64.dmg"));
  }
}

TEST_F(Installer, ASecondForcedRunReplacesTheImage) {
  InstallOldCopy("echo 1.2.7\n");
  Run(true);
  struct stat first {};
  ASSERT_EQ(stat(Root("/tmp/rustdesk-1.2.7-aarch64.dmg").c_str(), &first), 0);
  Run(true);
  struct stat second {};
  ASSERT_EQ(stat(Root("/tmp/rustdesk-1.2.7-aarch64.dmg").c_str(), &second), 0);
  EXPECT_NE(first.st_ino, second.st_ino);
  EXPECT_EQ(server_.RequestLog().size(), 2u);
  EXPECT_THAT(FolderEntries("/tmp"), ElementsAre("rustdesk-1.2.7-aarch64.dmg"));
}

// A full disk: /tmp is a 64 KiB tmpfs in a mount namespace of a child of its own, and the image
// is larger. The child reports what it saw through its exit status and a file outside.
TEST_F(Installer, AFullDiskLeavesNoPartialImage) {
#if !defined(__linux__)
  GTEST_SKIP() << "needs a Linux mount namespace to put a small tmpfs on /tmp";
#else
  WriteFile(served_.Path() + kImagePath, std::string(256 * 1024, 'x'));
  layout_.imageSha256 = "0000000000000000000000000000000000000000000000000000000000000000";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", Root("/tmp").c_str(), "tmpfs", 0, "size=64k") != 0) {
      _exit(77);
    }
    WriteFile(Root("/report"), "");
    const std::vector<std::string> entries = Run(false);
    std::string report;
    for (const std::string& entry : entries) {
      report += entry;
    }
    for (const std::string& name : FolderEntries("/tmp")) {
      report += "tmp holds " + name + "\n";
    }
    WriteFile(Root("/report"), report);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "no private mount namespace with a tmpfs here (needs root)";
  }
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(Root("/report")),
            Entry("info", kNotInstalled) + DownloadEntry() +
                FailedEntry("Vantrell.SystemException: Cannot write '" + Root("/tmp/rustdesk-1.2.7-aarch64.dmg") +
                            "': No space left on device"));
  EXPECT_THAT(Calls(), IsEmpty());
#endif
}

TEST(InstallerDefaults, AreTheFixedPathsAndLimits) {
  const InstallerLayout layout;
  EXPECT_EQ(layout.probeExecutable, "/Applications/RustDesk.app/Contents/MacOS/RustDesk");
  EXPECT_EQ(layout.installedBundle, "/Applications/RustDesk.app");
  EXPECT_EQ(layout.copyTarget, "/Applications/");
  EXPECT_EQ(layout.imageFile, "/tmp/rustdesk-1.2.7-aarch64.dmg");
  EXPECT_EQ(layout.mountPoint, "/Volumes/RustDesk");
  EXPECT_EQ(layout.bundleInImage, "/Volumes/RustDesk/RustDesk.app");
  EXPECT_EQ(layout.imageSha256, BuildSettings::kRustDeskSha256);
  EXPECT_EQ(layout.caCertificateFile, "");
  EXPECT_EQ(layout.probeTimeout, std::chrono::seconds(10));
  EXPECT_EQ(layout.attachTimeout, std::chrono::seconds(10));
  EXPECT_EQ(layout.toolTimeout, std::chrono::seconds(60));
  EXPECT_EQ(layout.requestTimeout, std::chrono::seconds(100));

  LoggingFacility logging(LoggingOptions{LogLevel::None, -1, false, {}});
  ProcessAsyncHelper runner(logging.GetLogger("Vantrell.ProcessAsyncHelper"));
  const RustDeskInstallationManager installer(logging.GetLogger("Vantrell.RustDeskInstallationManager"), runner);
  EXPECT_EQ(installer.GetDownloadUrl(), std::string("https://") + BuildSettings::kReleaseHost +
                                            "/rustdesk/rustdesk/releases/download/1.2.7/rustdesk-1.2.7-aarch64.dmg");
  EXPECT_EQ(RustDeskInstallationManager::GetArchString(), "aarch64");
}

TEST(VantrellException, CarriesItsMessageUnderItsTypeName) {
  EXPECT_EQ(FailureText(std::make_exception_ptr(VantrellException("cp returned exit code 1"))),
            "Vantrell.VantrellException: cp returned exit code 1");
}

}  // namespace
}  // namespace Vantrell
