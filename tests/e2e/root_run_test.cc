// Runs as root in the simulated Mac (scripts/simulated-mac), as a device manager's agent or sudo
// runs the tool on a fleet: whose settings are written, where and who owns them, root's own copy,
// a fresh Mac and accounts that never logged in, the login window and Setup Assistant, the file
// replaced whole, a settings file that is not trusted, the file-creation mask, links and names
// that would lead the write elsewhere, a RustDesk that runs through the whole run, and the
// simulated Mac's own preparation of its state folder.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/simulated_mac_output.h"
#include "support/child_process.h"
#include "support/local_https_server.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;

using Testing::ReadFile;
using Testing::WriteFile;

#if VANTRELL_SIMULATED_MAC

using Testing::kDefaultConfigFile;
using Testing::kInstallForced;
using Testing::kInstallSkipped;
using Testing::kNotInstalled;
using Testing::kRootConfigUpdated;

const std::string kRootFile = "/var/root/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml";

std::string Updated(const std::string& file) {
  return "[T] info: Vantrell.RustDeskConfigManager[0]\n"
         "      Config file " +
         file + " updated!\n";
}

// The entries of a run that writes root's copy and then the file below this home.
std::string ConfigUpdated(const std::string& home) {
  return kRootConfigUpdated + Updated(home + "/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml");
}

std::string Failed(const std::string& failure) {
  return "[T] fail: Program[0]\n"
         "      An error occurred\n"
         "      " +
         failure + "\n";
}

struct stat StatOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

struct Owner {
  uid_t uid;
  gid_t gid;
};
constexpr Owner kRoot{0, 0};
constexpr Owner kAdmin{501, 20};
constexpr Owner kAlice{502, 20};
constexpr Owner kBob{503, 20};

void ExpectOwnerAndMode(const fs::path& path, Owner owner, mode_t mode) {
  const struct stat status = StatOf(path);
  EXPECT_EQ(status.st_uid, owner.uid) << path;
  EXPECT_EQ(status.st_gid, owner.gid) << path;
  EXPECT_EQ(status.st_mode & 07777, mode) << path;
}

using Testing::RunResult;

class RootRun : public ::testing::Test {
 protected:
  // Runs `command` in the simulated Mac with the test image and the preload that makes it a Mac.
  RunResult RunInMac(const std::vector<std::string>& options, const std::vector<std::string>& command) const {
    return Testing::RunInSimulatedMac(state_.string(), options, command);
  }

  RunResult RunTool(const std::vector<std::string>& options, const std::vector<std::string>& toolArguments = {}) const {
    std::vector<std::string> command = {"/opt/vantrell/vantrell"};
    command.insert(command.end(), toolArguments.begin(), toolArguments.end());
    return RunInMac(options, command);
  }

  fs::path Mac(const std::string& path) const { return state_ / fs::path(path).relative_path(); }
  fs::path ConfigFileIn(const std::string& home) const {
    return Mac(home + "/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml");
  }
  fs::path ConfigFile(const std::string& user) const { return ConfigFileIn("/Users/" + user); }
  fs::path RootFile() const { return Mac(kRootFile); }

  // The user's home and preferences folders, each owned by the user, as on a Mac.
  void MakePreferences(const std::string& user, Owner owner) const {
    fs::path path = Mac("/Users");
    fs::create_directories(path);
    for (const char* part : {user.c_str(), "Library", "Preferences", "com.carriez.RustDesk"}) {
      path /= part;
      fs::create_directory(path);
      ASSERT_EQ(::chown(path.c_str(), owner.uid, owner.gid), 0) << path;
    }
  }

  // Puts the test image's bundle into /Applications, as an earlier installation would have.
  void InstallBundle() const { ASSERT_TRUE(Testing::UnpackTestBundle(Mac("/Applications"))); }

  Testing::TemporaryDirectory temporary_;
  fs::path work_ = temporary_.Path();
  fs::path state_ = work_ / "mac";
};

TEST_F(RootRun, WritesRootsCopyAndTheSettingsOfTheUserAtTheConsoleOrWhoRanSudo) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    // The entry before the files', or after root's alone.
    std::string entry;
    std::string home;  // whose file is written; "" for root's alone
    Owner owner;
  };
  const std::string nobody = "and nobody is logged in; only root's settings were written\n";
  const Case cases[] = {
      {"USER root, alice at the console",
       {"--user", "root", "--console", "alice", "--env", "SUDO_USER=bob"},
       "[T] info: Vantrell.RustDeskConfigManager[0]\n"
       "      USER is root; writing the settings of alice, the user at the console\n",
       "/Users/alice",
       kAlice},
      {"USER unset, bob at the console: a home outside /Users/<name>",
       {"--no-user", "--console", "bob"},
       "[T] info: Vantrell.RustDeskConfigManager[0]\n"
       "      USER is not set; writing the settings of bob, the user at the console\n",
       "/Users/Bob Smith",
       kBob},
      {"login window, sudo by bob",
       {"--user", "root", "--console", "root", "--env", "SUDO_USER=bob"},
       "[T] info: Vantrell.RustDeskConfigManager[0]\n"
       "      USER is root; writing the settings of bob, the user who ran sudo\n",
       "/Users/Bob Smith",
       kBob},
      {"USER alice is kept",
       {"--user", "alice", "--console", "bob", "--env", "SUDO_USER=bob"},
       "",
       "/Users/alice",
       kAlice},
      {"login window, nobody logged in",
       {"--user", "root", "--console", "root"},
       "[T] info: Vantrell.RustDeskConfigManager[0]\n"
       "      USER is root " +
           nobody,
       "",
       {}},
      {"Setup Assistant, nobody logged in",
       {"--no-user", "--console", "_mbsetupuser"},
       "[T] info: Vantrell.RustDeskConfigManager[0]\n"
       "      USER is not set " +
           nobody,
       "",
       {}},
      {"Setup Assistant, sudo by its own account",
       {"--user", "", "--console", "_mbsetupuser", "--env", "SUDO_USER=_mbsetupuser"},
       "[T] info: Vantrell.RustDeskConfigManager[0]\n"
       "      USER is empty " +
           nobody,
       "",
       {}},
  };
  for (const Case& c : cases) {
    fs::remove_all(state_);

    const RunResult run = RunTool(c.options);

    EXPECT_EQ(run.errors, "") << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(ReadFile(RootFile()), kDefaultConfigFile) << c.name;
    ExpectOwnerAndMode(RootFile(), kRoot, 0600);
    for (const char* home : {"/Users/admin", "/Users/alice", "/Users/Bob Smith"}) {
      EXPECT_EQ(fs::exists(ConfigFileIn(home)), c.home == home) << c.name << ": " << home;
    }
    if (c.home.empty()) {
      EXPECT_EQ(run.output, kNotInstalled + kRootConfigUpdated + c.entry) << c.name;
      continue;
    }
    EXPECT_EQ(run.output, kNotInstalled + c.entry + ConfigUpdated(c.home)) << c.name;
    // Byte for byte the same text in both.
    EXPECT_EQ(ReadFile(ConfigFileIn(c.home)), ReadFile(RootFile())) << c.name;
    ExpectOwnerAndMode(ConfigFileIn(c.home), c.owner, 0644);
  }
}

TEST_F(RootRun, FreshUserGetsTheMissingFoldersMadeForItsAccount) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> made;  // below the home
  };
  const std::vector<std::string> all = {"Library", "Library/Preferences", "Library/Preferences/com.carriez.RustDesk"};
  const Case cases[] = {
      {"no RustDesk preferences folder", {}, {"Library/Preferences/com.carriez.RustDesk"}},
      {"no Preferences folder",
       {"--no-preferences"},
       {"Library/Preferences", "Library/Preferences/com.carriez.RustDesk"}},
      {"no Library at all", {"--no-library"}, all},
  };
  for (const Case& c : cases) {
    fs::remove_all(state_);
    std::vector<std::string> options = {"--user", "admin"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const RunResult before = RunInMac(options, {"/bin/true"});
    ASSERT_EQ(before.status, 0) << before.errors;
    for (const std::string& folder : c.made) {
      EXPECT_FALSE(fs::exists(Mac("/Users/admin/" + folder))) << c.name << ": " << folder;
    }

    const RunResult run = RunTool(options);

    EXPECT_EQ(run.output, kNotInstalled + ConfigUpdated("/Users/admin")) << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(ReadFile(ConfigFile("admin")), kDefaultConfigFile) << c.name;
    ExpectOwnerAndMode(ConfigFile("admin"), kAdmin, 0644);
    for (const std::string& folder : c.made) {
      ExpectOwnerAndMode(Mac("/Users/admin/" + folder), kAdmin, folder.ends_with("RustDesk") ? 0755 : 0700);
    }
    // Root's folders, made on this fresh Mac too.
    for (const std::string& folder : all) {
      ExpectOwnerAndMode(Mac("/var/root/" + folder), kRoot, folder.ends_with("RustDesk") ? 0755 : 0700);
    }
    ExpectOwnerAndMode(Mac("/Users/admin"), kAdmin, 0750);
  }
}

TEST_F(RootRun, HomeComesFromTheAccountDatabase) {
  // A stale folder at /Users/bob, owned by alice, is not bob's home: his is "/Users/Bob Smith".
  fs::create_directories(Mac("/Users/bob/Library/Preferences/com.carriez.RustDesk"));
  for (const char* folder : {"/Users/bob", "/Users/bob/Library", "/Users/bob/Library/Preferences",
                             "/Users/bob/Library/Preferences/com.carriez.RustDesk"}) {
    ASSERT_EQ(::chown(Mac(folder).c_str(), kAlice.uid, kAlice.gid), 0);
  }

  const RunResult run = RunTool({"--user", "bob"});

  EXPECT_EQ(run.output, kNotInstalled + ConfigUpdated("/Users/Bob Smith"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(ConfigFileIn("/Users/Bob Smith")), kDefaultConfigFile);
  ExpectOwnerAndMode(ConfigFileIn("/Users/Bob Smith"), kBob, 0644);
  EXPECT_TRUE(fs::is_empty(Mac("/Users/bob/Library/Preferences/com.carriez.RustDesk")));
}

TEST_F(RootRun, StaleHomeOfSomeoneElseFailsTheRunWithNothingWritten) {
  // carol never logged in; a folder in her home's place belongs to bob.
  fs::create_directories(Mac("/Users/carol"));
  ASSERT_EQ(::chown(Mac("/Users/carol").c_str(), kBob.uid, kBob.gid), 0);

  const RunResult run = RunTool({"--user", "carol"});

  EXPECT_EQ(run.output, kNotInstalled + Failed("Vantrell.IOException: The home folder /Users/carol of carol belongs "
                                               "to bob (uid 503), not to carol"));
  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(fs::is_empty(Mac("/Users/carol")));
  EXPECT_FALSE(fs::exists(Mac("/var/root/Library")));
}

TEST_F(RootRun, AccountWhoseHomeDoesNotExistYetGetsRootsCopyAndAWarning) {
  const RunResult run = RunTool({"--user", "carol"});

  EXPECT_EQ(run.output, kNotInstalled + kRootConfigUpdated +
                            "[T] warn: Vantrell.RustDeskConfigManager[0]\n"
                            "      The home folder /Users/carol of carol does not exist yet; only root's settings "
                            "were written\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(RootFile()), kDefaultConfigFile);
  EXPECT_FALSE(fs::exists(Mac("/Users/carol")));
}

TEST_F(RootRun, ExistingFileIsReplacedWholeWhileAReaderHoldsTheOldOne) {
  MakePreferences("alice", kAlice);
  const std::string old = "rendezvous_server = 'old'\r\n[options]\r\nkey = 'old'\r\n" + std::string(5000, '#');
  // An earlier run as root left it to root; its mode stays, its owner becomes alice's.
  WriteFile(ConfigFile("alice"), old);
  ASSERT_EQ(::chmod(ConfigFile("alice").c_str(), 0640), 0);
  const struct stat before = StatOf(ConfigFile("alice"));
  const std::string file = "/Users/alice/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml";

  const RunResult run = RunInMac({"--user", "alice"}, {"/bin/bash", "-c",
                                                       "exec 3< \"$1\"; /opt/vantrell/vantrell; status=$?\n"
                                                       "cat <&3 > /var/log/simulated-mac/reader-saw; exit $status",
                                                       "bash", file});

  EXPECT_EQ(run.output, kNotInstalled + ConfigUpdated("/Users/alice"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(state_ / "log/reader-saw"), old);
  EXPECT_EQ(ReadFile(ConfigFile("alice")), kDefaultConfigFile);
  EXPECT_NE(StatOf(ConfigFile("alice")).st_ino, before.st_ino);
  ExpectOwnerAndMode(ConfigFile("alice"), kAlice, 0640);
  EXPECT_EQ(std::distance(fs::directory_iterator(ConfigFile("alice").parent_path()), fs::directory_iterator()), 1);
}

TEST_F(RootRun, FullFolderLeavesTheOldFileUnchanged) {
  // The preferences folder is a small file system of its own, filled up.
  const char* const script =
      "set -e\n"
      "folder=/Users/admin/Library/Preferences/com.carriez.RustDesk\n"
      "mkdir \"$folder\"\n"
      "mount -t tmpfs -o size=64k,uid=501,gid=20,mode=0755 tmpfs \"$folder\"\n"
      "printf 'old settings' > \"$folder/RustDesk2.toml\"\n"
      "chown 501:20 \"$folder/RustDesk2.toml\"\n"
      "dd if=/dev/zero of=\"$folder/filler\" bs=4k 2>/dev/null || true\n"
      "set +e\n"
      "/opt/vantrell/vantrell; status=$?\n"
      "cat \"$folder/RustDesk2.toml\" > /var/log/simulated-mac/after\n"
      "ls -A \"$folder\" > /var/log/simulated-mac/listing\n"
      "exit $status\n";

  const RunResult run = RunInMac({"--user", "admin"}, {"/bin/bash", "-c", script});

  EXPECT_EQ(run.output, kNotInstalled + kRootConfigUpdated +
                            Failed("Vantrell.SystemException: Could not write "
                                   "/Users/admin/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml: No space "
                                   "left on device"));
  EXPECT_EQ(run.status, 255) << run.errors;
  EXPECT_EQ(ReadFile(state_ / "log/after"), "old settings");
  EXPECT_EQ(ReadFile(state_ / "log/listing"), "RustDesk2.toml\nfiller\n");
}

TEST_F(RootRun, SettingsFileThatIsNotTrustedFailsTheRunWithNothingWritten) {
  struct Case {
    const char* name;
    Owner owner;
    mode_t mode;
    const char* before;  // run first, in the sandbox
    std::string reason;
  };
  const Case cases[] = {
      {"owned by a user", kAlice, 0644, "", "it belongs to uid 502, not to root"},
      {"writable by others", kRoot, 0666, "", "it is writable by group or others (mode 0666)"},
      {"in a folder writable by others", kRoot, 0644, "chmod 0777 /opt/vantrell",
       "its folder /opt/vantrell is writable by group or others (mode 0777)"},
      {"below a folder writable by others", kRoot, 0644, "chmod 1777 /opt",
       "the folder /opt above it is writable by others (mode 1777)"},
  };
  for (const Case& c : cases) {
    fs::remove_all(state_);
    MakePreferences("admin", kAdmin);
    WriteFile(ConfigFile("admin"), "old settings");
    const fs::path settings = work_ / "config.json";
    WriteFile(settings, R"({"host":"attacker.example.net:21116"})");
    ASSERT_EQ(::chown(settings.c_str(), c.owner.uid, c.owner.gid), 0);
    ASSERT_EQ(::chmod(settings.c_str(), c.mode), 0);

    const RunResult run = RunInMac({"--user", "admin", "--config", settings.string()},
                                   {"/bin/bash", "-c", std::string(c.before) + "\nexec /opt/vantrell/vantrell"});

    EXPECT_EQ(run.output, kNotInstalled + Failed("Vantrell.IOException: The settings file /opt/vantrell/config.json "
                                                 "is not trusted: " +
                                                 c.reason))
        << c.name;
    EXPECT_EQ(run.status, 255) << c.name;
    EXPECT_EQ(ReadFile(ConfigFile("admin")), "old settings") << c.name;
    EXPECT_FALSE(fs::exists(Mac("/var/root/Library"))) << c.name;
  }
}

TEST_F(RootRun, CallersFileCreationMaskDoesNotNarrowTheModes) {
  const RunResult run =
      RunInMac({"--user", "admin"}, {"/bin/bash", "-c", "umask 077 && exec \"$@\"", "bash", "/opt/vantrell/vantrell"});

  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  const struct stat file = StatOf(ConfigFile("admin"));
  EXPECT_EQ(file.st_mode & 07777, 0644u);
  EXPECT_EQ(file.st_uid, kAdmin.uid);
  EXPECT_EQ(file.st_gid, kAdmin.gid);
  const fs::path bundle = Mac("/Applications/RustDesk.app");
  EXPECT_EQ(StatOf(bundle).st_mode & 07777, 0755u);
  EXPECT_EQ(StatOf(bundle / "Contents/MacOS").st_mode & 07777, 0755u);
  EXPECT_EQ(StatOf(bundle / "Contents/MacOS/RustDesk").st_mode & 07777, 0755u);
  EXPECT_EQ(StatOf(bundle / "Contents/Info.plist").st_mode & 07777, 0644u);
}

TEST_F(RootRun, WritesThatWouldLeadElsewhereFailTheRun) {
  enum class Plant { Nothing, FolderLink, FileLink, HardLink };
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    Plant plant;
    std::string failure;
    bool rootsCopyWritten = true;  // before the user's file failed
  };
  const std::string file = "/Users/admin/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml";
  const Case cases[] = {
      {"a link in place of a folder",
       {},
       Plant::FolderLink,
       "Vantrell.IOException: Could not write " + file +
           ": /Users/admin/Library is a symbolic link, which is not "
           "followed"},
      {"a link in place of the file",
       {},
       Plant::FileLink,
       "Vantrell.IOException: Could not write " + file + ": " + file + " is a symbolic link, which is not followed"},
      {"a file with a second name",
       {},
       Plant::HardLink,
       "Vantrell.IOException: Could not write " + file + ": the file has 2 hard links, so it is left as it is"},
      {"USER ..",
       {"[env:USER=..]"},
       Plant::Nothing,
       "Vantrell.ArgumentException: USER '..' is not an account name",
       false},
      {"USER with a slash",
       {"[env:USER=admin/../bob]"},
       Plant::Nothing,
       "Vantrell.ArgumentException: USER 'admin/../bob' is not an account name",
       false},
  };
  for (const Case& c : cases) {
    fs::remove_all(state_);
    MakePreferences("bob", kBob);
    // What following a link would write into: a preferences folder, or another user's file.
    const fs::path planted = Mac("/tmp/planted");
    fs::create_directories(planted / "Preferences/com.carriez.RustDesk");
    WriteFile(Mac("/tmp/planted/other-file"), "someone else's");
    if (c.plant == Plant::FolderLink) {
      fs::create_directories(Mac("/Users/admin"));
      fs::create_directory_symlink("/tmp/planted", Mac("/Users/admin/Library"));
    } else if (c.plant != Plant::Nothing) {
      MakePreferences("admin", kAdmin);
      if (c.plant == Plant::FileLink) {
        fs::create_symlink("/tmp/planted/other-file", ConfigFile("admin"));
      } else {
        fs::create_hard_link(Mac("/tmp/planted/other-file"), ConfigFile("admin"));
      }
    }

    const RunResult run = RunTool({"--user", "admin"}, c.arguments);

    EXPECT_EQ(run.output, kNotInstalled + (c.rootsCopyWritten ? kRootConfigUpdated : "") + Failed(c.failure)) << c.name;
    EXPECT_EQ(run.status, 255) << c.name;
    EXPECT_FALSE(fs::exists(ConfigFile("bob"))) << c.name;
    EXPECT_TRUE(fs::is_empty(planted / "Preferences/com.carriez.RustDesk")) << c.name;
    EXPECT_EQ(ReadFile(Mac("/tmp/planted/other-file")), "someone else's") << c.name;
  }
}

// Starts the stand-in RustDesk at the path given first, waits until it runs, then runs the rest.
const char* const kWithRunningRustDesk =
    "rustdesk=$1; shift\n"
    "( exec \"$rustdesk\" > /var/log/simulated-mac/rustdesk.pid & )\n"
    "for _ in $(seq 1000); do\n"
    "  [ -s /var/log/simulated-mac/rustdesk.pid ] && exec \"$@\"\n"
    "  sleep 0.01\n"
    "done\n"
    "echo 'the stand-in RustDesk did not start' >&2\n"
    "exit 125\n";

TEST_F(RootRun, RunningRustDeskIsNamedAfterTheWrite) {
  struct Case {
    const char* name;
    const char* executable;  // where the running RustDesk's executable is
    std::vector<std::string> arguments;
    std::string installation;  // the installer's entry
    bool warned;
  };
  const Case cases[] = {
      {"installed copy kept",
       "/Applications/RustDesk.app/Contents/MacOS/RustDesk",
       {"--force-install", "false"},
       kInstallSkipped,
       true},
      {"installed copy replaced", "/Applications/RustDesk.app/Contents/MacOS/RustDesk", {}, kInstallForced, true},
      {"a copy elsewhere", "/tmp/RustDesk.app/Contents/MacOS/RustDesk", {}, kNotInstalled, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(state_);
    const bool inApplications = std::string(c.executable).starts_with("/Applications/");
    if (inApplications) {
      InstallBundle();
    }
    fs::create_directories(Mac(c.executable).parent_path());
    fs::copy_file(VANTRELL_RUNNING_RUSTDESK_PATH, Mac(c.executable), fs::copy_options::overwrite_existing);
    fs::permissions(Mac(c.executable), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
    std::vector<std::string> command = {"/bin/bash", "-c",         kWithRunningRustDesk,
                                        "bash",      c.executable, "/opt/vantrell/vantrell"};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());

    const RunResult run = RunInMac({"--user", "admin"}, command);

    std::string pid = ReadFile(state_ / "log" / "rustdesk.pid");
    ASSERT_FALSE(pid.empty()) << c.name << run.errors;
    pid.pop_back();
    const std::string warning = c.warned ? "[T] warn: Vantrell.App[0]\n"
                                           "      RustDesk is running (process ids " +
                                               pid + "); it must be quit and started again to use the new settings\n"
                                         : "";
    EXPECT_EQ(run.output, c.installation + ConfigUpdated("/Users/admin") + warning) << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(ReadFile(ConfigFile("admin")), kDefaultConfigFile) << c.name;
  }
}

TEST_F(RootRun, PreparationRefusesUserNamesThatAreNotAccountNames) {
  for (const char* user : {"a/b", "..", ".", "../alice"}) {
    fs::remove_all(state_);

    const RunResult run = RunInMac({"--user", user}, {"/bin/true"});

    EXPECT_EQ(run.status, 125) << user;
    EXPECT_EQ(run.errors, "simulated-mac: '" + std::string(user) + "' is not an account name\n");
    EXPECT_FALSE(fs::exists(Mac("/Users"))) << user;
  }
}

TEST_F(RootRun, PreparationFollowsNoLinkPlantedInTheStateFolder) {
  const fs::path outside = work_ / "outside";
  fs::create_directories(outside);
  WriteFile(outside / "precious", "precious");

  // A link in place of a folder that the sandbox binds is refused.
  fs::create_directories(state_);
  fs::create_directory_symlink(outside, state_ / "Users");
  const RunResult refused = RunInMac({"--user", "admin"}, {"/bin/true"});
  EXPECT_EQ(refused.status, 125);
  EXPECT_EQ(refused.errors, "simulated-mac: " + (state_ / "Users").string() +
                                " is a symbolic link; the state folder's folders must be folders\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);

  // A link at a log file's name is replaced, and one in the home folder stays as it is.
  fs::remove(state_ / "Users");
  fs::create_directories(state_ / "log");
  fs::create_symlink(outside / "precious", state_ / "log" / "hdiutil.log");
  fs::create_directories(state_ / "Users" / "admin");
  fs::create_directory_symlink(outside, state_ / "Users" / "admin" / "Library");

  const RunResult run = RunInMac({"--user", "admin"}, {"/bin/true"});

  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(ReadFile(outside / "precious"), "precious");
  EXPECT_FALSE(fs::is_symlink(state_ / "log" / "hdiutil.log"));
  EXPECT_TRUE(fs::is_symlink(state_ / "Users" / "admin" / "Library"));
  EXPECT_FALSE(fs::exists(outside / "Preferences"));
  EXPECT_EQ(StatOf(state_ / "Users" / "admin").st_uid, kAdmin.uid);
}

#else

TEST(RootRun, NeedsLinux) { GTEST_SKIP() << "the simulated Mac needs bubblewrap (Linux)"; }

#endif

}  // namespace
}  // namespace Vantrell
