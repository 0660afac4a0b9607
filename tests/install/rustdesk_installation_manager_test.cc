#include "install/rustdesk_installation_manager.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "base/vantrell_exception.h"
#include "logging/logging.h"
#include "process/process_async_helper.h"
#include "support/https_fixture.h"
#include "support/local_https_server.h"
#include "support/random_names.h"
#include "support/rustdesk_release_names.h"
#include "support/signal_when.h"
#include "system/machine_architecture.h"
#include "system/stop_request.h"

namespace Vantrell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Testing::kImage;
using Testing::kImageSha256;
using Testing::MaskRandomNames;
using Testing::ReadFile;
using Testing::TemporaryDirectory;
using Testing::WriteFile;

// Serves twice: as the file's place below the served folder and as the path in the expected URL,
// so the two cannot drift apart.
const std::string kImagePath = Testing::RustDeskReleasePath();

// A mount namespace of this process's own, where the stand-in hdiutil may mount: Linux only.
bool EnterPrivateMountNamespace() {
#if defined(__linux__)
  // A new namespace starts as a copy whose mounts may still be shared with the old one. Making the
  // whole tree private, recursively from the root, keeps later mounts from spreading back to the
  // machine. Both calls need privileges, so a plain user gets false here.
  return unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
#else
  // Elsewhere the answer is no, which makes SetUp skip the fixture's tests.
  return false;
#endif
}

// Each entry of the log file, header line and indented lines together.
std::vector<std::string> Entries(const std::string& log, const std::string& category) {
  // A line that begins with "[" opens a new entry and lines after it are joined to that entry, so
  // a failure text on its own indented line stays with its header.
  std::vector<std::string> entries;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("[")) {
      entries.emplace_back();
    }
    // Lines before the first header have no entry to join and are dropped; back() on an empty
    // vector would be undefined.
    if (!entries.empty()) {
      entries.back() += line + "\n";
    }
  }
  // The space before the category and the "[0]" with a line break after it make this a match on
  // the whole name, so a category that merely contains this one is not kept.
  std::erase_if(entries,
                [&](const std::string& entry) { return entry.find(" " + category + "[0]\n") == std::string::npos; });
  return entries;
}

// Builds the exact text of an entry as the log file holds it: the time comes from the fixed clock
// in RunHere, and the message stands on a line of its own after six spaces. A change to the log
// format or to that clock has to be made here too.
std::string Entry(const std::string& label, const std::string& message) {
  return "[2025-03-14 09:26:53] " + label + ": Vantrell.RustDeskInstallationManager[0]\n      " + message + "\n";
}

// The failure takes a second indented line of the same entry, so Entries returns message and
// failure as one string.
std::string FailedEntry(const std::string& failure) {
  return Entry("fail", "Failed to download and install RustDesk\n      " + failure);
}

// A temporary Mac: /Applications, /tmp and /Volumes under one folder, the release on a local
// HTTPS server, and fake hdiutil, rm and cp first on PATH. Every tool (and the installed
// RustDesk) appends one line "name [arg] [arg]..." to calls.log. Each run of the installer happens
// in a child process with a private mount namespace, so the fake hdiutil mounts a real file system
// (a tmpfs) at the mount point, as the real one does, without touching this machine's mounts.
class Installer : public ::testing::Test {
 protected:
  Installer() {
    setenv("TZ", "UTC", 1);
    tzset();
    // The installer runs its tools by absolute path: nothing on PATH may take their place.
    setenv("PATH", (Root("/path") + ":/usr/bin:/bin").c_str(), 1);
    for (const char* tool : {"hdiutil", "cp", "rm", "PlistBuddy"}) {
      WriteFile(Root("/path/") + tool, "#!/bin/sh\ntouch " + Root("/path-was-used") + "\nexit 1\n", 0755);
    }
    https_.ServeImage(kImagePath);
    WriteFile(Root("/calls.log"), "");
    std::filesystem::create_directories(Root("/tmp"));
    std::filesystem::create_directories(Root("/Applications"));
    // What the disk image holds.
    WriteFile(Root("/image-content/RustDesk.app/Contents/MacOS/RustDesk"),
              Recorder("RustDesk") + "echo " + Testing::kRustDeskVersion + "\n", 0755);
    WriteTool("hdiutil", kWorkingHdiutil());
    WriteTool("rm", "exec /bin/rm \"$@\"\n");
    WriteTool("cp", "exec /bin/cp \"$@\"\n");
    WriteTool("PlistBuddy", "echo " + Testing::kRustDeskVersion + "\n");

    layout_.paths = {.applicationsFolder = Root("/Applications"), .temporaryFolder = Root("/tmp")};
    layout_.tools = {.hdiutil = Root("/bin/hdiutil"),
                     .cp = Root("/bin/cp"),
                     .rm = Root("/bin/rm"),
                     .plistBuddy = Root("/bin/PlistBuddy")};
    layout_.limits = {.probe = std::chrono::seconds(5),
                      .attach = std::chrono::seconds(5),
                      .tool = std::chrono::seconds(5),
                      .download = std::chrono::seconds(20),
                      .lock = std::chrono::seconds(20)};
    layout_.release = {.base = https_.server.BaseUrl() + Testing::kRustDeskReleaseFolder,
                       .images = {{Testing::kRustDeskVersion, "aarch64", kImageSha256}},
                       .architecture = "aarch64"};
    layout_.trust = {.caCertificateFile = https_.server.CaFile(), .readVersionFromInfoPlist = false};
  }

  void SetUp() override {
    // The attempt is made in a child because a successful unshare would move the test process
    // itself into the new namespace for the rest of its life.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // _exit and not exit, so that the child neither flushes output buffered before the fork a
      // second time nor runs the test program's exit handlers.
      _exit(EnterPrivateMountNamespace() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal counts as no namespace too; WEXITSTATUS means something only after
    // a normal exit.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      GTEST_SKIP() << "no private mount namespace here (needs Linux and root)";
    }
  }

  std::string Root(const std::string& path) const { return root_.Path() + path; }
  // The installation's paths, all in the applications folder.
  std::string ProbeExecutable() const { return Root("/Applications/RustDesk.app/Contents/MacOS/RustDesk"); }
  std::string InfoPlist() const { return Root("/Applications/RustDesk.app/Contents/Info.plist"); }
  std::string LockFile() const { return Root("/Applications/.vantrell.lock"); }

  // Gives the head of a shell script that records its own call and then runs on into whatever text
  // is appended. Brackets keep the argument borders visible: rm called with "-rf" and "/a b" is
  // written as "rm [-rf] [/a b]". Only the braced group goes to the log file, so what the body
  // prints still reaches the installer.
  std::string Recorder(const std::string& name) const {
    return "#!/bin/sh\n{ printf '%s' " + name + "; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> " +
           Root("/calls.log") + "\n";
  }

  // Replaces a tool that is already there, so a test can call it again for each row. The body sees
  // the arguments unchanged, since recording them consumes none.
  void WriteTool(const std::string& name, const std::string& body) {
    WriteFile(Root("/bin/" + name), Recorder(name) + body, 0755);
  }

  // Mounts a fresh tmpfs at the mount point, fills it with the image's content and keeps a copy of
  // the image it was given.
  std::string Mount() const {
    return "/bin/cp \"$2\" " + Root("/attached.dmg") + " && mount -t tmpfs vantrell-test \"$4\" && /bin/cp -R " +
           Root("/image-content") + "/. \"$4\"/";
  }
  // For a detach, $2 is the mount point. A trailing -force is ignored here, so the same text
  // serves both kinds of detach.
  static std::string Unmount() { return "umount \"$2\""; }
  std::string kWorkingHdiutil() const {
    return "if [ \"$1\" = attach ]; then " + Mount() + "; else " + Unmount() + "; fi\n";
  }

  // An installed copy that answers "2.0.0" (not installed) to the first probe and the pinned
  // version to every later one, as when another run installs RustDesk during the download.
  void InstallCopyInstalledMeanwhile() {
    // The marker file is the copy's memory between its probes, which are separate processes: while
    // it is missing the answer is 2.0.0, and that first probe creates it.
    const std::string count = Root("/probes");
    // A marker left by an earlier row would make the first probe answer with the pinned version,
    // and the run would end before its download.
    std::filesystem::remove(count);
    InstallOldCopy("if [ -e " + count + " ]; then echo " + Testing::kRustDeskVersion + "; else touch " + count +
                   "; echo 2.0.0; fi\n");
  }

  // An installed copy whose probe runs body after recording its call.
  void InstallOldCopy(const std::string& body) {
    WriteFile(ProbeExecutable(), Recorder("RustDesk") + body, 0755);
    WriteFile(Root("/Applications/RustDesk.app/old-marker"), "old");
  }

  // Runs the decision as the run sequence does, in a child with a private mount namespace where
  // the shell command prepare runs before it and inspect after it, and returns the installer's log
  // entries.
  std::vector<std::string> Run(bool forceInstall, const std::string& prepare = "", const std::string& inspect = "") {
    const std::string logPath = Root("/vantrell.log");
    const std::string escapedPath = Root("/escaped");
    // The existence of this file is the signal that an exception escaped, so one from an earlier
    // Run in the same test must go first.
    std::filesystem::remove(escapedPath);
    const pid_t child = fork();
    if (child == 0) {
      // prepare comes after the namespace is entered, since what it mounts is meant for this child
      // alone and vanishes with it. A prepare that fails ends the child with 1, and the parent
      // reports that.
      if (!EnterPrivateMountNamespace() || (!prepare.empty() && std::system(prepare.c_str()) != 0)) {
        _exit(1);
      }
      RunHere(forceInstall, logPath, escapedPath);
      // inspect has to run here because the mounts are gone once the child ends. _exit stops the
      // child on the spot; by returning it would go on with the rest of the test as a second
      // process.
      _exit(inspect.empty() || std::system(inspect.c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the installer's child failed";
    // Cleared before the file is looked for, so that a row without an escaped exception does not
    // see the previous row's text.
    escaped_ = std::nullopt;
    if (std::filesystem::exists(escapedPath)) {
      escaped_ = ReadFile(escapedPath);
    }
    // Entries of the process runner share the log file and are filtered out here; callers compare
    // only what the installer itself logged.
    return Entries(MaskRandomNames(ReadFile(logPath)), "Vantrell.RustDeskInstallationManager");
  }

  void RunHere(bool forceInstall, const std::string& logPath, const std::string& escapedPath) {
    const int descriptor = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    LoggingFacility logging(LoggingOptions{LogLevel::Debug, descriptor, false, [] {
                                             return std::chrono::sys_days(std::chrono::year(2025) / 3 / 14) +
                                                    std::chrono::hours(9) + std::chrono::minutes(26) +
                                                    std::chrono::seconds(53);
                                           }});
    ProcessAsyncHelper runner(logging.GetLogger("Vantrell.ProcessAsyncHelper"));
    RustDeskInstallationManager installer(logging.GetLogger("Vantrell.RustDeskInstallationManager"), runner, layout_);
    if (forbidden_) {
      installer.ForbidInstallation(*forbidden_);
    }
    std::optional<StopSignals> stopSignals;
    if (stopSignals_) {
      stopSignals.emplace();
    }
    std::optional<Testing::SignalWhen> signal;
    if (stopWhen_) {
      signal.emplace(SIGTERM, stopWhen_);
    }
    try {
      installer.DownloadAndInstallRustDeskIfNotInstalled(forceInstall);
    } catch (...) {
      WriteFile(escapedPath, FailureText(std::current_exception()));
    }
    logging.ShutDown();
    close(descriptor);
  }

  // Returns the recorded calls in the order they were made. The file grows over several runs, so a
  // table that checks each row empties it between rows.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::istringstream lines(MaskRandomNames(ReadFile(Root("/calls.log"))));
    for (std::string line; std::getline(lines, line);) {
      calls.push_back(line);
    }
    return calls;
  }

  // Masks after listing, so the order is that of the real names. Tests that plant several names
  // with a random part mask the expected ones and sort them as well.
  std::vector<std::string> FolderEntries(const std::string& folder) const {
    std::vector<std::string> names = Testing::FolderEntries(Root(folder));
    for (std::string& name : names) {
      name = MaskRandomNames(name);
    }
    return names;
  }

  std::string PrivateFolder() const { return Root("/tmp/vantrell-XXXXXX"); }
  std::string MountPoint() const { return PrivateFolder() + "/RustDesk"; }
  std::string DownloadEntry() const {
    return Entry("dbug", "Downloading " + https_.server.BaseUrl() + kImagePath + " to " + PrivateFolder() + "/" +
                             Testing::RustDeskImageName());
  }
  std::string Attach() const {
    return "hdiutil [attach] [" + PrivateFolder() + "/" + Testing::RustDeskImageName() + "] [-mountpoint] [" +
           MountPoint() + "] [-nobrowse] [-noautoopen] [-readonly] [-verbose]";
  }
  std::string Copy() const {
    return "cp [-R] [" + MountPoint() + "/RustDesk.app/.] [" + Root("/Applications/.RustDesk.vantrell-XXXXXX") + "]";
  }
  std::string RemoveComplete() const {
    return "rm [-rf] [" + Root("/Applications/.RustDesk.vantrell-XXXXXX-complete") + "]";
  }
  std::string Detach() const { return "hdiutil [detach] [" + MountPoint() + "]"; }

  bool Exists(const std::string& path) const { return std::filesystem::exists(Root(path)); }

  TemporaryDirectory root_;
  // The image's name below /missing/ and /held/: a 404, and a body held back for good.
  const std::string releaseName_ = Testing::kRustDeskVersion + "/" + Testing::RustDeskImageName();
  Testing::HttpsFixture https_{R"({"/missing/)" + releaseName_ + R"(": {"status": 404}, "/held/)" + releaseName_ +
                               R"(": {"file": ")" + kImagePath + R"(", "hold": "/nonexistent"}})"};
  InstallerLayout layout_;
  std::optional<std::string> escaped_;
  // The run has the stop signals' handlers, as a run of the tool has them; stopWhen_, when set,
  // sends it SIGTERM from a thread once it holds.
  bool stopSignals_ = false;
  // When set, the installation is forbidden with this reason.
  std::optional<std::string> forbidden_;
  std::function<bool()> stopWhen_;
};

// Holds a lock file from another process (util-linux flock) until the test ends; the holder and its
// command are a process group of their own, ended together.
class LockHolder {
 public:
  // Returns only when the lock is held. flock runs the command after it has the lock, so the
  // appearance of readyFile proves it. The file must not exist beforehand, or the wait would end
  // too early. The lock is given up after the given seconds, or sooner in the destructor.
  LockHolder(const std::string& file, const std::string& readyFile, int seconds) {
    pid_ = fork();
    if (pid_ == 0) {
      // A group of its own lets the destructor reach flock and its command with a single kill and
      // without touching the test process.
      setpgid(0, 0);
      const std::string script = "touch '" + readyFile + "'; exec sleep " + std::to_string(seconds);
      // The path is quoted in the script because it goes through a shell; exec turns that shell
      // into sleep and leaves one process fewer to end.
      execl("/usr/bin/flock", "flock", file.c_str(), "/bin/sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    while (!std::filesystem::exists(readyFile)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~LockHolder() {
    // A negative pid addresses the whole group. Ending flock alone would not free the lock, since
    // its command has inherited the locked descriptor.
    kill(-pid_, SIGKILL);
    // Reaps the child, so that no zombie is left until the test program ends.
    waitpid(pid_, nullptr, 0);
  }
  // A copy would end the same group a second time, when its number may already belong to other
  // processes.
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  pid_t pid_ = -1;
};

// Also logged when a copy is there but its version does not count as installed, for example 2.0.0.
const std::string kNotInstalled = "RustDesk not installed, downloading and installing version 1.2.7";
const std::string kForced = "RustDesk is already installed - '--force-install' parameter is true, installing";
const std::string kSkipped = "RustDesk is already installed - Skipping download and install";
// Logged after the second look at the installed copy, under the lock; by then the image has been
// downloaded already.
const std::string kInstalledMeanwhile = "RustDesk was installed while the image was downloaded - Skipping the install";

TEST_F(Installer, NoCopyInstalledRunsTheWholeSequenceInOrder) {
  EXPECT_THAT(Run(false), ElementsAre(Entry("info", kNotInstalled), DownloadEntry()));
  EXPECT_EQ(escaped_, std::nullopt);
  EXPECT_THAT(Calls(), ElementsAre(Attach(), Copy(), Detach()));
  EXPECT_EQ(ReadFile(Root("/attached.dmg")), kImage);
  EXPECT_THAT(FolderEntries("/tmp"), IsEmpty());
  EXPECT_THAT(FolderEntries("/Applications"), ElementsAre(".vantrell.lock", "RustDesk.app"));
  EXPECT_TRUE(Exists("/Applications/RustDesk.app/Contents/MacOS/RustDesk"));
  EXPECT_FALSE(Exists("/path-was-used"));
  EXPECT_THAT(https_.server.RequestLog(), ElementsAre(HasSubstr(std::string("\"path\": \"") + kImagePath + "\"")));
}

// The new bundle folder gets the mode of the image's (the staging folder was private, 0700), and
// the lock file its mode and /Applications' group.
TEST_F(Installer, TheInstalledBundleHasTheImagesModeAndTheLockFileIsPrivateToTheFolderGroup) {
  std::filesystem::permissions(Root("/image-content/RustDesk.app"), static_cast<std::filesystem::perms>(0755));
  ASSERT_EQ(chown(Root("/Applications").c_str(), 0, 80), 0);
  Run(false);
  struct stat bundle {};
  ASSERT_EQ(stat(Root("/Applications/RustDesk.app").c_str(), &bundle), 0);
  EXPECT_EQ(bundle.st_mode & 07777, 0755u);
  EXPECT_EQ(bundle.st_uid, geteuid());
  struct stat lock {};
  ASSERT_EQ(lstat(LockFile().c_str(), &lock), 0);
  EXPECT_TRUE(S_ISREG(lock.st_mode));
  EXPECT_EQ(lock.st_mode & 07777, 0640u);
  EXPECT_EQ(lock.st_gid, 80u);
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
  const std::string pinned = "echo " + Testing::kRustDeskVersion;
  const std::string pinnedFailing = pinned + "; exit 1";
  const std::string pinnedIndented = "echo ' " + Testing::kRustDeskVersion + "'";
  const Case cases[] = {
      {nullptr, false, kNotInstalled, true},      {nullptr, true, kNotInstalled, true},
      {pinned.c_str(), false, kSkipped, false},   {"echo 1.1.9", false, kSkipped, false},
      {pinned.c_str(), true, kForced, true},      {pinnedFailing.c_str(), false, kSkipped, false},
      {"echo 2.0.0", false, kNotInstalled, true}, {pinnedIndented.c_str(), false, kNotInstalled, true},
      {"true", false, kNotInstalled, true},       {"printf 1.", false, kSkipped, false},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.probe ? c.probe : "(none)") + (c.force ? " forced" : "");
    std::filesystem::remove_all(Root("/Applications/RustDesk.app"));
    std::filesystem::remove(LockFile());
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
      // Under the lock, without the force flag, the installed copy is looked at again.
      if (c.probe && !c.force) {
        expectedCalls.push_back("RustDesk [--version]");
      }
      expectedCalls.push_back(Attach());
      expectedCalls.push_back(Copy());
      if (c.probe) {
        expectedCalls.push_back(RemoveComplete());
      }
      expectedCalls.push_back(Detach());
      EXPECT_FALSE(Exists("/Applications/RustDesk.app/old-marker")) << label;
    } else {
      EXPECT_THAT(entries, ElementsAre(Entry("info", c.message))) << label;
      EXPECT_TRUE(Exists("/Applications/RustDesk.app/old-marker")) << label;
    }
    EXPECT_EQ(Calls(), expectedCalls) << label;
    // A run that keeps the installed copy needs no lock.
    if (c.installs) {
      EXPECT_THAT(FolderEntries("/Applications"), ElementsAre(".vantrell.lock", "RustDesk.app")) << label;
    } else {
      EXPECT_THAT(FolderEntries("/Applications"), ElementsAre("RustDesk.app")) << label;
    }
    EXPECT_THAT(FolderEntries("/tmp"), IsEmpty()) << label;
    EXPECT_EQ(escaped_, std::nullopt) << label;
  }
}

// As root the installed bundle, which a user may own, is never run: its version is read from
// Info.plist by PlistBuddy, whose output takes the place of the probe's.
TEST_F(Installer, AsRootTheVersionIsReadFromInfoPlistAndTheBundleNeverRuns) {
  struct Case {
    std::string name;
    std::string plistBuddy;  // what the PlistBuddy stand-in does
    bool infoPlist;          // whether the bundle has one
    bool installed;
  };
  const std::string pinned = "echo " + Testing::kRustDeskVersion;
  const std::string missingKey = "echo 'Print: Entry, \":CFBundleShortVersionString\", Does Not Exist' >&2; exit 1";
  const Case cases[] = {
      {"the pinned version", pinned, true, true},
      {"the pinned version, exit code 1", pinned + "; exit 1", true, true},
      {"version 2.0.0", "echo 2.0.0", true, false},
      {"key missing", missingKey, true, false},
      {"unreadable file", "echo 'Error Reading File: x' >&2; exit 1", true, false},
      {"hangs", "exec sleep 30", true, false},
      {"no Info.plist", pinned, false, false},
  };
  layout_.trust.readVersionFromInfoPlist = true;
  layout_.limits.probe = std::chrono::seconds(1);
  for (const Case& c : cases) {
    std::filesystem::remove_all(Root("/Applications/RustDesk.app"));
    WriteFile(Root("/calls.log"), "");
    InstallOldCopy("echo " + Testing::kRustDeskVersion + "\n");
    if (c.infoPlist) {
      WriteFile(InfoPlist(), "<plist/>");
    }
    WriteTool("PlistBuddy", c.plistBuddy + "\n");

    const std::vector<std::string> entries = Run(false);

    EXPECT_EQ(entries.front(), Entry("info", c.installed ? kSkipped : kNotInstalled)) << c.name;
    std::vector<std::string> calls;
    if (c.infoPlist) {
      calls.push_back("PlistBuddy [-c] [Print :CFBundleShortVersionString] [" + InfoPlist() + "]");
    }
    if (!c.installed) {
      if (c.infoPlist) {
        calls.push_back(calls.front());
      }
      calls.insert(calls.end(), {Attach(), Copy(), RemoveComplete(), Detach()});
    }
    EXPECT_EQ(Calls(), calls) << c.name;
  }
}

TEST_F(Installer, AProbeThatHangsCountsAsNotInstalled) {
  layout_.limits.probe = std::chrono::seconds(1);
  InstallOldCopy("exec sleep 30\n");
  EXPECT_THAT(Run(false), ElementsAre(Entry("info", kNotInstalled), DownloadEntry()));
  EXPECT_THAT(Calls(), ElementsAre("RustDesk [--version]", "RustDesk [--version]", Attach(), Copy(), RemoveComplete(),
                                   Detach()));
}

TEST_F(Installer, AProbeThatCannotStartEndsTheOperation) {
  InstallOldCopy("echo " + Testing::kRustDeskVersion + "\n");
  std::filesystem::permissions(ProbeExecutable(), std::filesystem::perms::owner_read);
  EXPECT_THAT(Run(true), IsEmpty());
  ASSERT_TRUE(escaped_.has_value());
  EXPECT_THAT(*escaped_, HasSubstr("Failed to start a process with file path '" + ProbeExecutable() + "'."));
  EXPECT_THAT(Calls(), IsEmpty());
  EXPECT_THAT(https_.server.RequestLog(), IsEmpty());
}

// The rows of the failure table after the download: the message attached to the Error entry (or
// the Warning), the tools run, and what is left in /Applications and /tmp. The installed bundle is
// only ever replaced whole, the image detached only when this attach mounted it, and the private
// folder removed unless a volume stays mounted in it.
TEST_F(Installer, ToolFailuresKeepTheInstalledBundleAndTheImageIsDetached) {
  struct Case {
    std::string name;
    std::string hdiutil, rm, cp;  // empty: the working fake
    std::string failure;          // empty: the installation succeeds
    std::string warning;
    std::vector<std::string> calls;
    bool newBundle;  // else the old one
    std::vector<std::string> applications;
    std::vector<std::string> tmp;
  };
  const std::string complete = Root("/Applications/.RustDesk.vantrell-XXXXXX-complete");
  const std::string notMounted = "Vantrell.VantrellException: The disk image was not mounted at " + MountPoint() + ": ";
  const std::vector<std::string> installed = {".vantrell.lock", "RustDesk.app"};
  const std::string forcedDetach = "hdiutil [detach] [" + MountPoint() + "] [-force]";
  const std::vector<Case> cases = {
      {"attach fails",
       "[ \"$1\" = attach ] && echo 'hdiutil: attach failed - image not recognized' >&2 && exit 1; " + Unmount() + "\n",
       "",
       "",
       "Vantrell.VantrellException: hdiutil returned exit code 1: hdiutil: attach failed - image not recognized",
       "",
       {Attach()},
       false,
       installed,
       {}},
      {"attach fails after mounting",
       "if [ \"$1\" = attach ]; then " + Mount() + "; exit 1; fi; " + Unmount() + "\n",
       "",
       "",
       "Vantrell.VantrellException: hdiutil returned exit code 1",
       "",
       {Attach(), Detach()},
       false,
       installed,
       {}},
      {"attach hangs after mounting",
       "if [ \"$1\" = attach ]; then " + Mount() + "; exec sleep 30; fi; " + Unmount() + "\n",
       "",
       "",
       "",
       "",
       {Attach(), Copy(), RemoveComplete(), Detach()},
       true,
       installed,
       {}},
      {"attach hangs without mounting",
       "[ \"$1\" = attach ] && exec sleep 30; " + Unmount() + "\n",
       "",
       "",
       notMounted + "it is not a mount point",
       "",
       {Attach()},
       false,
       installed,
       {}},
      {"attach puts a bundle into the folder but mounts nothing",
       "[ \"$1\" = attach ] && /bin/cp -R " + Root("/image-content") + "/. \"$4\"/ && exit 0; " + Unmount() + "\n",
       "",
       "",
       notMounted + "it is not a mount point",
       "",
       {Attach()},
       false,
       installed,
       {}},
      {"attach removes the mount point",
       "[ \"$1\" = attach ] && rmdir \"$4\" && exit 0; " + Unmount() + "\n",
       "",
       "",
       notMounted + "nothing is there",
       "",
       {Attach()},
       false,
       installed,
       {}},
      {"image without the bundle",
       "[ \"$1\" = attach ] && mount -t tmpfs empty \"$4\" && exit 0; " + Unmount() + "\n",
       "",
       "",
       "Vantrell.VantrellException: The disk image mounted at " + MountPoint() + " holds no RustDesk.app",
       "",
       {Attach(), Detach()},
       false,
       installed,
       {}},
      {"copy fails half-way",
       "",
       "",
       "/bin/cp \"$@\"; printf 'cp: first\\ncp: payload: No space left on device \\r\\n\\n' >&2; exit 1\n",
       "Vantrell.VantrellException: cp returned exit code 1: cp: payload: No space left on device",
       "",
       {Attach(), Copy(), Detach()},
       false,
       installed,
       {}},
      {"copy hangs",
       "",
       "",
       "exec sleep 30\n",
       "Vantrell.VantrellException: cp returned exit code ",
       "",
       {Attach(), Copy(), Detach()},
       false,
       installed,
       {}},
      {"copy ended by a signal",
       "",
       "",
       "kill -TERM $$\n",
       "Vantrell.VantrellException: cp returned exit code 143",
       "",
       {Attach(), Copy(), Detach()},
       false,
       installed,
       {}},
      // A mount point cannot be renamed: the system refuses the exchange (EBUSY).
      {"exchange refused",
       "",
       "",
       "/bin/cp \"$@\" && mount --bind " + Root("/Applications/RustDesk.app") + " " +
           Root("/Applications/RustDesk.app") + "\n",
       "Vantrell.SystemException: Cannot exchange '" + complete + "' and '" + Root("/Applications/RustDesk.app") +
           "': Device or resource busy",
       "",
       {Attach(), Copy(), Detach()},
       false,
       installed,
       {}},
      {"removing the old copy fails",
       "",
       "[ \"$2\" = \"${2%-complete}\" ] || { echo \"rm: $2: Resource busy\" >&2; exit 1; }; exec /bin/rm \"$@\"\n",
       "",
       "",
       "Could not remove " + complete + ": rm returned exit code 1: rm: " + complete + ": Resource busy",
       {Attach(), Copy(), RemoveComplete(), Detach()},
       true,
       {".RustDesk.vantrell-XXXXXX-complete", ".vantrell.lock", "RustDesk.app"},
       {}},
      {"removing the old copy hangs",
       "",
       "exec sleep 30\n",
       "",
       "",
       "Could not remove " + complete + ": rm returned exit code ",
       {Attach(), Copy(), RemoveComplete(), Detach()},
       true,
       {".RustDesk.vantrell-XXXXXX-complete", ".vantrell.lock", "RustDesk.app"},
       {}},
      {"detach fails, the forced one works",
       "if [ \"$1\" = attach ]; then " + Mount() + "; elif [ \"$3\" = -force ]; then " + Unmount() +
           "; else exit 16; fi\n",
       "",
       "",
       "",
       "",
       {Attach(), Copy(), RemoveComplete(), Detach(), forcedDetach},
       true,
       installed,
       {}},
      {"detach fails twice: the private folder stays for the next run",
       "if [ \"$1\" = attach ]; then " + Mount() + "; else exit 16; fi\n",
       "",
       "",
       "",
       "Could not detach " + MountPoint() + ": hdiutil returned exit code 16",
       {Attach(), Copy(), RemoveComplete(), Detach(), forcedDetach},
       true,
       installed,
       {"vantrell-XXXXXX"}},
  };
  // Short enough to keep the hanging cases quick, long enough for a mount or a working tool to
  // finish in time on a loaded machine.
  layout_.limits.attach = std::chrono::seconds(3);
  layout_.limits.tool = std::chrono::seconds(3);
  for (const Case& c : cases) {
    std::filesystem::remove_all(Root("/Applications"));
    std::filesystem::remove_all(Root("/tmp"));
    std::filesystem::create_directories(Root("/tmp"));
    WriteFile(Root("/Applications/RustDesk.app/old-marker"), "old");
    WriteFile(Root("/calls.log"), "");
    WriteTool("hdiutil", c.hdiutil.empty() ? kWorkingHdiutil() : c.hdiutil);
    WriteTool("rm", c.rm.empty() ? "exec /bin/rm \"$@\"\n" : c.rm);
    WriteTool("cp", c.cp.empty() ? "exec /bin/cp \"$@\"\n" : c.cp);
    const std::vector<std::string> entries = Run(false);
    std::vector<std::string> expected = {Entry("info", kNotInstalled), DownloadEntry()};
    if (!c.warning.empty()) {
      expected.push_back(Entry("warn", c.warning));
    }
    if (!c.failure.empty()) {
      expected.push_back(FailedEntry(c.failure));
    }
    EXPECT_EQ(entries, expected) << c.name;
    EXPECT_EQ(escaped_, std::nullopt) << c.name;
    EXPECT_EQ(Calls(), c.calls) << c.name;
    EXPECT_EQ(FolderEntries("/Applications"), c.applications) << c.name;
    EXPECT_EQ(Exists("/Applications/RustDesk.app/old-marker"), !c.newBundle) << c.name;
    EXPECT_EQ(Exists("/Applications/RustDesk.app/Contents/MacOS/RustDesk"), c.newBundle) << c.name;
    EXPECT_EQ(FolderEntries("/tmp"), c.tmp) << c.name;
  }
}

// What an interrupted or killed run can leave in /Applications, and what the next run does with it
// before its probe: only a completed copy of the run's own user, a real folder, is put in place
// (when nothing is installed); the user's other leftovers are removed; others' stay, named in one
// Warning.
TEST_F(Installer, FinishesOrClearsWhatAnInterruptedRunLeft) {
  // Something to put into /Applications before the run, with its owner. A Link points to a folder
  // elsewhere, to show that links are not followed.
  struct Plant {
    std::string name;
    enum Kind { Folder, Link } kind;
    uid_t owner;
  };
  struct Case {
    std::string name;
    bool installed;
    std::vector<Plant> plants;
    std::string putInPlace;            // the leftover put in place, if any
    std::vector<std::string> removed;  // the leftovers removed with rm, in order
    std::vector<std::string> kept;     // others' leftovers, named in the Warning
  };
  // The tests run as root, so the run's own user is root here; the second number just has to be a
  // different user.
  const uid_t self = geteuid();
  const uid_t admin = 501;
  // A leftover is put in place only if it has both a random part and "-complete", is a real
  // folder, belongs to this user, and nothing is installed. So the fixed name
  // ".RustDesk.vantrell-complete" is removed although it ends in "-complete". Ownership is looked
  // at first: another user's copy stays even where the same thing of one's own would be used.
  const Case cases[] = {
      {"copy broke off",
       true,
       {{".RustDesk.vantrell-a1B2c3", Plant::Folder, self}},
       "",
       {".RustDesk.vantrell-a1B2c3"},
       {}},
      {"completed, not yet in place",
       false,
       {{".RustDesk.vantrell-a1B2c3-complete", Plant::Folder, self}},
       ".RustDesk.vantrell-a1B2c3-complete",
       {},
       {}},
      {"completed and the old copy after a swap, nothing installed",
       false,
       {{".RustDesk.vantrell-a1B2c3", Plant::Folder, self},
        {".RustDesk.vantrell-d4E5f6-complete", Plant::Folder, self}},
       ".RustDesk.vantrell-d4E5f6-complete",
       {".RustDesk.vantrell-a1B2c3"},
       {}},
      {"swapped, old copy not yet removed",
       true,
       {{".RustDesk.vantrell-a1B2c3-complete", Plant::Folder, self}},
       "",
       {".RustDesk.vantrell-a1B2c3-complete"},
       {}},
      {"the old fixed names of an earlier version",
       false,
       {{".RustDesk.vantrell-complete", Plant::Folder, self}, {".RustDesk.vantrell-new", Plant::Folder, self}},
       "",
       {".RustDesk.vantrell-complete", ".RustDesk.vantrell-new"},
       {}},
      {"a link at a completed name",
       false,
       {{".RustDesk.vantrell-a1B2c3-complete", Plant::Link, self}},
       "",
       {".RustDesk.vantrell-a1B2c3-complete"},
       {}},
      {"another user's completed copy and links",
       false,
       {{".RustDesk.vantrell-a1B2c3-complete", Plant::Folder, admin},
        {".RustDesk.vantrell-complete", Plant::Link, admin},
        {".RustDesk.vantrell-new", Plant::Folder, admin}},
       "",
       {},
       {".RustDesk.vantrell-a1B2c3-complete", ".RustDesk.vantrell-complete", ".RustDesk.vantrell-new"}},
  };
  const std::string elsewhere = Root("/elsewhere");
  for (const Case& c : cases) {
    std::filesystem::remove_all(Root("/Applications"));
    std::filesystem::remove_all(elsewhere);
    std::filesystem::create_directories(Root("/Applications"));
    // Stands behind the planted links; if a removal followed a link, this file would be lost.
    WriteFile(elsewhere + "/precious", "precious");
    WriteFile(Root("/calls.log"), "");
    if (c.installed) {
      // The first probe answers 2.0.0, so the run goes past its decision and reaches the clean-up
      // under the lock. The second answers with the pinned version, so it ends without an install
      // of its own.
      InstallCopyInstalledMeanwhile();
    }
    for (const Plant& plant : c.plants) {
      const std::string path = Root("/Applications/") + plant.name;
      if (plant.kind == Plant::Folder) {
        // A working program, since a copy put in place is probed next and has to answer with the
        // pinned version.
        WriteFile(path + "/Contents/MacOS/RustDesk", Recorder("RustDesk") + "echo " + Testing::kRustDeskVersion + "\n",
                  0755);
        // Marks the bundle as coming from the leftover and not from the image, which has no such
        // file.
        WriteFile(path + "/planted", "");
      } else {
        std::filesystem::create_directory_symlink(elsewhere, path);
      }
      // lchown changes the link itself; chown would follow it and change the folder elsewhere.
      ASSERT_EQ(lchown(path.c_str(), plant.owner, 20), 0);
    }

    const std::vector<std::string> entries = Run(false);

    // The image is used only if there was no copy and no leftover could take its place.
    const bool installs = !c.installed && c.putInPlace.empty();
    std::vector<std::string> expected = {Entry("info", kNotInstalled), DownloadEntry()};
    if (!c.putInPlace.empty()) {
      expected.push_back(Entry("info", "An interrupted run left a complete copy of RustDesk at " +
                                           Root("/Applications/") + c.putInPlace + "; putting it in place"));
    }
    if (!c.kept.empty()) {
      std::string paths;
      for (const std::string& name : c.kept) {
        paths += (paths.empty() ? "" : ", ") + Root("/Applications/") + name;
      }
      expected.push_back(Entry("warn", "Left as they are, since they belong to other users: " + paths));
    }
    if (!installs) {
      expected.push_back(Entry("info", kInstalledMeanwhile));
    }
    for (std::string& entry : expected) {
      // The planted names have made-up random parts, and the log and the calls are masked; the
      // expected texts have to go through the same masking.
      entry = MaskRandomNames(entry);
    }
    EXPECT_EQ(entries, expected) << c.name;
    std::vector<std::string> calls;
    // The first probe, before the download. Without an installed copy there is nothing to ask yet.
    if (c.installed) {
      calls.push_back("RustDesk [--version]");
    }
    for (const std::string& name : c.removed) {
      calls.push_back("rm [-rf] [" + Root("/Applications/") + name + "]");
    }
    // After the clean-up comes either the attach or the second look. For "swapped, old copy not
    // yet removed" the calls are probe, rm, probe.
    calls.push_back(installs ? Attach() : "RustDesk [--version]");
    if (installs) {
      calls.insert(calls.end(), {Copy(), Detach()});
    }
    for (std::string& call : calls) {
      call = MaskRandomNames(call);
    }
    EXPECT_EQ(Calls(), calls) << c.name;
    std::vector<std::string> applications = c.kept;
    applications.insert(applications.end(), {".vantrell.lock", "RustDesk.app"});
    for (std::string& name : applications) {
      name = MaskRandomNames(name);
    }
    // Masking can change how names compare, so the sorting comes after it.
    std::sort(applications.begin(), applications.end());
    EXPECT_EQ(FolderEntries("/Applications"), applications) << c.name;
    // True exactly when the installed bundle is the leftover that was put in place.
    EXPECT_EQ(Exists("/Applications/RustDesk.app/planted"), !c.putInPlace.empty()) << c.name;
    EXPECT_EQ(ReadFile(elsewhere + "/precious"), "precious") << c.name;
  }
}

// A killed run leaves its private folder in /tmp, the image possibly still mounted inside. The
// next run detaches it and removes the folder before anything else; others' folders, a live run's
// and what only looks alike stay.
TEST_F(Installer, ClearsThePrivateFoldersThatKilledRunsLeft) {
  const std::string leftover = Root("/tmp/vantrell-a1B2c3");
  const std::string mounted = Root("/tmp/vantrell-d4E5f6");
  const std::string others = Root("/tmp/vantrell-g7H8i9");
  // Three characters after the hyphen where the installer's own folders have six, so it must not
  // be taken for one of them.
  const std::string alike = Root("/tmp/vantrell-abc");
  WriteFile(leftover + "/" + Testing::RustDeskImageName(), kImage);
  WriteFile(others + "/" + Testing::RustDeskImageName(), kImage);
  // Only the owner sets this folder apart from the one that is removed.
  ASSERT_EQ(chown(others.c_str(), 501, 20), 0);
  std::filesystem::create_directories(mounted + "/RustDesk");
  std::filesystem::create_directories(alike);
  const std::string live = Root("/tmp/vantrell-j0K1l2");
  std::filesystem::create_directories(live);
  // The lock is taken on the folder itself: that is how a folder still in use is told from one
  // left by a killed run. It outlasts the installer's run.
  LockHolder holder(live, Root("/held"), 30);
  // Ends the run without an install, so the calls below contain nothing but the two probes and the
  // clean-up.
  InstallCopyInstalledMeanwhile();

  // The mount is made in the child's namespace, where the installer can see it, and has to be
  // checked there too. A removed folder is no mount point either, so the check passes in that case
  // as well.
  const std::vector<std::string> entries =
      Run(false, "mount -t tmpfs leftover " + mounted + "/RustDesk && touch " + mounted + "/RustDesk/inside",
          "! mountpoint -q " + mounted + "/RustDesk");

  EXPECT_THAT(entries, ElementsAre(Entry("info", kNotInstalled), DownloadEntry(), Entry("info", kInstalledMeanwhile)));
  EXPECT_THAT(Calls(),
              ElementsAre("RustDesk [--version]", MaskRandomNames("hdiutil [detach] [" + mounted + "/RustDesk]"),
                          "RustDesk [--version]"));
  // Compared unmasked, since masking would turn the names of the two folders that stay for
  // different reasons into the same text.
  EXPECT_THAT(Testing::FolderEntries(Root("/tmp")), ElementsAre("vantrell-abc", "vantrell-g7H8i9", "vantrell-j0K1l2"));
}

TEST_F(Installer, ARunWaitsForTheRunHoldingTheLock) {
  LockHolder holder(LockFile(), Root("/held"), 2);
  const auto started = std::chrono::steady_clock::now();
  const std::vector<std::string> entries = Run(false);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  // The download comes first: only the installation waits.
  EXPECT_THAT(entries, ElementsAre(Entry("info", kNotInstalled), DownloadEntry(),
                                   Entry("info", "Another run of Vantrell holds " + Root("/Applications") +
                                                     "; waiting for it to finish, at most 20s")));
  EXPECT_THAT(Calls(), ElementsAre(Attach(), Copy(), Detach()));
}

// A forbidden installation fails where it would begin, before the download; a copy that is kept is
// no installation.
TEST_F(Installer, AForbiddenInstallationFailsBeforeTheDownload) {
  forbidden_ = "only a run as root may replace it";
  EXPECT_THAT(Run(true), ElementsAre(Entry("info", "RustDesk not installed, downloading and installing version " +
                                                       std::string(Testing::kRustDeskVersion)),
                                     FailedEntry("Vantrell.VantrellException: only a run as root may replace it")));
  EXPECT_THAT(https_.server.RequestLog(), IsEmpty());
  EXPECT_THAT(Calls(), IsEmpty());
  EXPECT_THAT(FolderEntries("/Applications"), IsEmpty());
  InstallOldCopy("echo " + Testing::kRustDeskVersion + "\n");
  EXPECT_THAT(Run(false), ElementsAre(Entry("info", kSkipped)));
}

TEST_F(Installer, ALockThatStaysTakenFailsTheInstallationAndTouchesNothing) {
  layout_.limits.lock = std::chrono::seconds(1);
  InstallOldCopy("echo " + Testing::kRustDeskVersion + "\n");
  WriteFile(Root("/Applications/.RustDesk.vantrell-a1B2c3/partial"), "");
  LockHolder holder(LockFile(), Root("/held"), 30);
  EXPECT_THAT(Run(true), ElementsAre(Entry("info", kForced), DownloadEntry(),
                                     Entry("info", "Another run of Vantrell holds " + Root("/Applications") +
                                                       "; waiting for it to finish, at most 1s"),
                                     FailedEntry("Vantrell.VantrellException: Another run still held the lock on " +
                                                 Root("/Applications") + " after 1 seconds; nothing was installed")));
  EXPECT_EQ(escaped_, std::nullopt);
  EXPECT_THAT(Calls(), ElementsAre("RustDesk [--version]"));
  EXPECT_THAT(https_.server.RequestLog(), ::testing::SizeIs(1));
  // The download is discarded with the run's private folder.
  EXPECT_THAT(FolderEntries("/tmp"), IsEmpty());
  EXPECT_THAT(FolderEntries("/Applications"),
              ElementsAre(".RustDesk.vantrell-XXXXXX", ".vantrell.lock", "RustDesk.app"));
}

// A SIGTERM in each step: the step ends at once, the run's own copy is removed in process (no rm
// runs), what was mounted is detached, the private folder is removed, the lock is free afterwards
// (the inspection takes it), and nothing is logged: the stop goes on to the run's top, which says
// so once.
TEST_F(Installer, AStopInEachStepCleansUpAndGoesOnToTheCaller) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::vector<std::string> entries;
    std::vector<std::string> calls;
    bool oldCopyInstalled;  // else the new one
    bool locked;            // the lock file was made: the download, which needs none, came first
  };
  const std::string stopTool = "kill -TERM $PPID; exec sleep 30\n";
  std::optional<LockHolder> holder;
  const std::vector<Case> cases = {
      {"waiting for the lock",
       [&] {
         holder.emplace(LockFile(), Root("/held"), 30);
         stopWhen_ = [this] { return ReadFile(Root("/vantrell.log")).find("waiting") != std::string::npos; };
       },
       {Entry("info", kForced), DownloadEntry(),
        Entry("info",
              "Another run of Vantrell holds " + Root("/Applications") + "; waiting for it to finish, at most 20s")},
       {"RustDesk [--version]"},
       true,
       true},
      {"downloading",
       [&] {
         layout_.release.base = https_.server.BaseUrl() + "/held/";
         const std::size_t before = https_.server.RequestLog().size();
         stopWhen_ = [this, before] { return https_.server.RequestLog().size() > before; };
       },
       {Entry("info", kForced), Entry("dbug", "Downloading " + https_.server.BaseUrl() + "/held/" + releaseName_ +
                                                  " to " + PrivateFolder() + "/rustdesk-1.2.7-aarch64.dmg")},
       {"RustDesk [--version]"},
       true,
       false},
      {"attached",
       [&] {
         WriteTool("hdiutil", "if [ \"$1\" = attach ]; then " + Mount() + "; " + stopTool + "fi; " + Unmount() + "\n");
       },
       {Entry("info", kForced), DownloadEntry()},
       {"RustDesk [--version]", Attach(), Detach()},
       true,
       true},
      {"copying",
       [&] { WriteTool("cp", "mkdir -p \"$3/Contents\"; echo partial > \"$3/Contents/partial\"; " + stopTool); },
       {Entry("info", kForced), DownloadEntry()},
       {"RustDesk [--version]", Attach(), Copy(), Detach()},
       true,
       true},
      {"after the swap, removing the old copy",
       [&] { WriteTool("rm", stopTool); },
       {Entry("info", kForced), DownloadEntry()},
       {"RustDesk [--version]", Attach(), Copy(), RemoveComplete(), Detach()},
       false,
       true},
  };
  const InstallerLayout layout = layout_;
  for (const Case& c : cases) {
    std::filesystem::remove_all(Root("/Applications"));
    std::filesystem::remove_all(Root("/tmp"));
    std::filesystem::create_directories(Root("/Applications"));
    std::filesystem::create_directories(Root("/tmp"));
    WriteFile(Root("/calls.log"), "");
    WriteTool("hdiutil", kWorkingHdiutil());
    WriteTool("rm", "exec /bin/rm \"$@\"\n");
    WriteTool("cp", "exec /bin/cp \"$@\"\n");
    InstallOldCopy("echo 1.2.7\n");
    layout_ = layout;
    stopSignals_ = true;
    stopWhen_ = nullptr;
    holder.reset();
    c.prepare();

    // Where another holder has the lock, it keeps it.
    // (flock would make a missing lock file, which a run stopped in its download never made.)
    const std::string lockIsFree = holder ? "" : "! [ -e " + LockFile() + " ] || flock -n " + LockFile() + " true";
    EXPECT_EQ(Run(true, "", lockIsFree), c.entries) << c.name;
    holder.reset();

    EXPECT_EQ(escaped_, "Vantrell.OperationCanceledException: The run was stopped by SIGTERM.") << c.name;
    EXPECT_EQ(Calls(), c.calls) << c.name;
    const std::vector<std::string> locked = {".vantrell.lock", "RustDesk.app"};
    const std::vector<std::string> unlocked = {"RustDesk.app"};
    EXPECT_EQ(FolderEntries("/Applications"), c.locked ? locked : unlocked) << c.name;
    EXPECT_TRUE(Exists("/Applications/RustDesk.app/Contents/MacOS/RustDesk")) << c.name;
    EXPECT_EQ(Exists("/Applications/RustDesk.app/old-marker"), c.oldCopyInstalled) << c.name;
    EXPECT_THAT(FolderEntries("/tmp"), IsEmpty()) << c.name;
  }
}

// Only what the lock file's own rules allow is taken; a refused lock file fails the installation
// before anything else is looked at (the rules themselves: tests/system/lock_file_test.cc).
TEST_F(Installer, ARefusedLockFileFailsTheInstallation) {
  InstallOldCopy("echo " + Testing::kRustDeskVersion + "\n");
  std::filesystem::create_directory_symlink(Root("/tmp"), LockFile());
  EXPECT_THAT(Run(true), ElementsAre(Entry("info", kForced), DownloadEntry(),
                                     FailedEntry("Vantrell.VantrellException: The lock file " + LockFile() +
                                                 " is refused: it is a symbolic link")));
  EXPECT_THAT(Calls(), ElementsAre("RustDesk [--version]"));
  EXPECT_TRUE(std::filesystem::is_symlink(LockFile()));
}

TEST_F(Installer, TheImageFollowsTheArchitecture) {
  struct Case {
    std::string architecture;
    std::string failure;  // empty: installed
  };
  const Case cases[] = {
      {"aarch64", ""},
      {"x86_64", ""},
      {"riscv64", "Vantrell.VantrellException: RustDesk 1.2.7 has no release for this Mac's architecture, riscv64"},
  };
  layout_.release.images = {{Testing::kRustDeskVersion, "aarch64", kImageSha256},
                            {Testing::kRustDeskVersion, "x86_64", kImageSha256}};
  https_.ServeImage(Testing::RustDeskReleasePath("x86_64"));
  for (const Case& c : cases) {
    std::filesystem::remove_all(Root("/Applications/RustDesk.app"));
    WriteFile(Root("/calls.log"), "");
    layout_.release.architecture = c.architecture;
    const std::vector<std::string> entries = Run(false);
    const std::string image = PrivateFolder() + "/" + Testing::RustDeskImageName(c.architecture);
    if (c.failure.empty()) {
      EXPECT_THAT(entries,
                  ElementsAre(Entry("info", kNotInstalled),
                              Entry("dbug", "Downloading " + https_.server.BaseUrl() + Testing::kRustDeskReleaseFolder +
                                                Testing::kRustDeskVersion + "/" +
                                                Testing::RustDeskImageName(c.architecture) + " to " + image)))
          << c.architecture;
      EXPECT_EQ(ReadFile(Root("/attached.dmg")), kImage) << c.architecture;
      EXPECT_THAT(Calls(), ElementsAre("hdiutil [attach] [" + image + "] [-mountpoint] [" + MountPoint() +
                                           "] [-nobrowse] [-noautoopen] [-readonly] [-verbose]",
                                       Copy(), Detach()))
          << c.architecture;
    } else {
      EXPECT_THAT(entries, ElementsAre(Entry("info", kNotInstalled), FailedEntry(c.failure))) << c.architecture;
      EXPECT_THAT(Calls(), IsEmpty()) << c.architecture;
      EXPECT_FALSE(Exists("/Applications/RustDesk.app")) << c.architecture;
    }
    EXPECT_THAT(FolderEntries("/tmp"), IsEmpty()) << c.architecture;
  }
  EXPECT_EQ(https_.server.RequestLog().size(), 2u);
}

TEST_F(Installer, AToolThatCannotStartIsLoggedAsTheRunnersFailure) {
  std::filesystem::remove(layout_.tools.hdiutil);
  WriteFile(Root("/Applications/RustDesk.app/old-marker"), "old");
  const std::vector<std::string> entries = Run(false);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_THAT(entries[2], HasSubstr("Failed to download and install RustDesk\n      "));
  EXPECT_THAT(entries[2], HasSubstr("Failed to start a process with file path '" + layout_.tools.hdiutil + "'."));
  EXPECT_THAT(Calls(), IsEmpty());
  EXPECT_FALSE(Exists("/path-was-used"));
  EXPECT_TRUE(Exists("/Applications/RustDesk.app/old-marker"));
  EXPECT_THAT(FolderEntries("/tmp"), IsEmpty());
}

// A failed download runs no tool and leaves /tmp as it was: a file at the image's old name there
// (another user's, or an earlier version's) is neither used nor touched.
TEST_F(Installer, DownloadFailuresRunNoToolAndLeaveTmpAsItWas) {
  struct Case {
    std::string releaseBase;
    std::string digest;
    std::string failure;
  };
  const std::string mismatch = "00000000000000000000000000000000000000000000000000000000000000ff";
  const Case cases[] = {
      {https_.server.BaseUrl() + "/missing/", kImageSha256,
       "Vantrell.HttpRequestException: Response status code does not indicate success: 404 (Not Found)."},
      {layout_.release.base, mismatch,
       "Vantrell.VantrellException: The SHA-256 digest of the download from " + https_.server.BaseUrl() + kImagePath +
           " is " + kImageSha256 + ", but " + mismatch + " was expected"},
  };
  for (const Case& c : cases) {
    layout_.release.base = c.releaseBase;
    layout_.release.images = {{Testing::kRustDeskVersion, "aarch64", c.digest}};
    WriteFile(Root("/tmp/" + Testing::RustDeskImageName()), "earlier image");
    const std::string url = c.releaseBase + Testing::kRustDeskVersion + "/" + Testing::RustDeskImageName();
    EXPECT_THAT(Run(false), ElementsAre(Entry("info", kNotInstalled),
                                        Entry("dbug", "Downloading " + url + " to " + PrivateFolder() + "/" +
                                                          Testing::RustDeskImageName()),
                                        FailedEntry(c.failure)));
    EXPECT_THAT(Calls(), IsEmpty());
    EXPECT_EQ(ReadFile(Root("/tmp/" + Testing::RustDeskImageName())), "earlier image");
    EXPECT_THAT(FolderEntries("/tmp"), ElementsAre(Testing::RustDeskImageName()));
  }
}

TEST_F(Installer, EachRunDownloadsIntoAFolderOfItsOwn) {
  InstallOldCopy("echo " + Testing::kRustDeskVersion + "\n");
  WriteTool("hdiutil", "[ \"$1\" = attach ] && dirname \"$2\" >> " + Root("/folders") + "; " + kWorkingHdiutil());
  Run(true);
  Run(true);
  std::istringstream folders(ReadFile(Root("/folders")));
  std::string first;
  std::string second;
  std::getline(folders, first);
  std::getline(folders, second);
  EXPECT_NE(first, second);
  EXPECT_EQ(MaskRandomNames(first), PrivateFolder());
  EXPECT_EQ(https_.server.RequestLog().size(), 2u);
  EXPECT_THAT(FolderEntries("/tmp"), IsEmpty());
}

// A full disk: /tmp is a 64 KiB tmpfs in the installer's mount namespace, and the image is larger.
// What /tmp holds afterwards is listed there too, before the namespace goes away.
TEST_F(Installer, AFullDiskLeavesNoPartialImage) {
  WriteFile(https_.served.Path() + kImagePath, std::string(256 * 1024, 'x'));
  layout_.release.images = {
      {Testing::kRustDeskVersion, "aarch64", "0000000000000000000000000000000000000000000000000000000000000000"}};
  const std::string tmp = Root("/tmp");
  const std::vector<std::string> entries =
      Run(false, "mount -t tmpfs -o size=64k full " + tmp, "ls -A " + tmp + " > " + Root("/tmp-listing"));
  EXPECT_THAT(entries, ElementsAre(Entry("info", kNotInstalled), DownloadEntry(),
                                   FailedEntry("Vantrell.SystemException: Cannot write '" + PrivateFolder() + "/" +
                                               Testing::RustDeskImageName() + "': No space left on device")));
  EXPECT_EQ(ReadFile(Root("/tmp-listing")), "");
  EXPECT_THAT(Calls(), IsEmpty());
}

TEST(InstallerDefaults, AreTheFixedPathsAndLimits) {
  const InstallerLayout layout;
  EXPECT_EQ(layout.paths.applicationsFolder, "/Applications");
  const InstallationPaths paths(layout.paths.applicationsFolder);
  EXPECT_EQ(paths.executable, "/Applications/RustDesk.app/Contents/MacOS/RustDesk");
  EXPECT_EQ(paths.infoPlist, "/Applications/RustDesk.app/Contents/Info.plist");
  EXPECT_EQ(paths.bundle, "/Applications/RustDesk.app");
  EXPECT_EQ(paths.lockFile, "/Applications/.vantrell.lock");
  EXPECT_EQ(layout.paths.temporaryFolder, "/tmp");
  EXPECT_EQ(layout.tools.hdiutil, "/usr/bin/hdiutil");
  EXPECT_EQ(layout.tools.cp, "/bin/cp");
  EXPECT_EQ(layout.tools.rm, "/bin/rm");
  EXPECT_EQ(layout.tools.plistBuddy, "/usr/libexec/PlistBuddy");
  EXPECT_EQ(layout.trust.readVersionFromInfoPlist, geteuid() == 0);
  const std::vector<RustDeskRelease>& images = layout.release.images;
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].version, Testing::kRustDeskVersion);
  EXPECT_EQ(images[0].architecture, "aarch64");
  EXPECT_EQ(images[0].sha256, BuildSettings::kRustDeskSha256);
  EXPECT_EQ(images[1].version, Testing::kRustDeskVersion);
  EXPECT_EQ(images[1].architecture, "x86_64");
  EXPECT_EQ(images[1].sha256, BuildSettings::kRustDeskSha256X86_64);
  EXPECT_EQ(layout.release.architecture, "");
  EXPECT_EQ(layout.trust.caCertificateFile, "");
  EXPECT_EQ(layout.limits.probe, std::chrono::seconds(10));
  EXPECT_EQ(layout.limits.attach, std::chrono::seconds(10));
  EXPECT_EQ(layout.limits.tool, std::chrono::seconds(60));
  EXPECT_EQ(layout.limits.download, std::chrono::minutes(30));
  EXPECT_EQ(layout.limits.lock, std::chrono::minutes(10));
  const HttpClientSettings download = ImageDownloadSettings("", layout.limits.download);
  EXPECT_EQ(download.caCertificateFile, "");
  EXPECT_EQ(download.timeout, std::chrono::minutes(30));
  EXPECT_EQ(download.stallTimeout, std::chrono::seconds(30));
  EXPECT_EQ(download.maxAttempts, 4);
  EXPECT_EQ(download.progressInterval, std::chrono::seconds(30));
  EXPECT_EQ(download.maxBodyBytes, 1024u * 1024u * 1024u);

  LoggingFacility logging(LoggingOptions{LogLevel::None, -1, false, {}});
  ProcessAsyncHelper runner(logging.GetLogger("Vantrell.ProcessAsyncHelper"));
  const RustDeskInstallationManager installer(logging.GetLogger("Vantrell.RustDeskInstallationManager"), runner);
  struct utsname machine {};
  ASSERT_EQ(uname(&machine), 0);
  EXPECT_EQ(RustDeskInstallationManager::GetArchString(), ArchitectureOfMachine(machine.machine));
  EXPECT_EQ(installer.GetDownloadUrl(), std::string("https://") + BuildSettings::kReleaseHost +
                                            Testing::RustDeskReleasePath(RustDeskInstallationManager::GetArchString()));
}

// arm64 becomes aarch64, the spelling used in the release names. Other names pass through
// unchanged, so an unknown machine is refused later, by name, when no release matches it.
TEST(MachineArchitecture, NamesTheReleaseOfTheMachine) {
  EXPECT_EQ(ArchitectureOfMachine("arm64"), "aarch64");
  EXPECT_EQ(ArchitectureOfMachine("aarch64"), "aarch64");
  EXPECT_EQ(ArchitectureOfMachine("x86_64"), "x86_64");
  EXPECT_EQ(ArchitectureOfMachine("i386"), "i386");
  EXPECT_EQ(ArchitectureOfMachine(""), "");
}

// Expected log texts throughout these tests rely on this form: type name, colon, blank, message.
TEST(VantrellException, CarriesItsMessageUnderItsTypeName) {
  EXPECT_EQ(FailureText(std::make_exception_ptr(VantrellException("cp returned exit code 1"))),
            "Vantrell.VantrellException: cp returned exit code 1");
}

}  // namespace
}  // namespace Vantrell
