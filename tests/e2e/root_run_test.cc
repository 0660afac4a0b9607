// Runs as root in the simulated Mac (scripts/simulated-mac), as a device manager's agent or sudo
// runs the tool on a fleet: whose settings are written and who owns them, the file-creation mask,
// links and names that would lead the write elsewhere, a RustDesk that runs through the whole run,
// and the simulated Mac's own preparation of its state folder.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/simulated_mac_output.h"
#include "support/child_process.h"
#include "support/expected_client_config.h"
#include "support/local_https_server.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;

using Testing::ReadFile;
using Testing::WriteFile;

#if VANTRELL_SIMULATED_MAC

const std::string kDefaultConfigFile = ExpectedClientConfig(
    "'rustdesk.example.com:21116'", "'Ga8sZl1IuN2nUx6IeMv7QjZh1NlVu6RvGr1TmCk1Qc4='", "'rustdesk.example.com:21117'");

const std::string kNotInstalled =
    "[T] info: Vantrell.RustDeskInstallationManager[0]\n"
    "      RustDesk not installed, downloading and installing version 1.2.7\n";

std::string ConfigUpdated(const std::string& user) {
  return "[T] info: Vantrell.RustDeskConfigManager[0]\n"
         "      Config file /Users/" +
         user + "/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml updated!\n";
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
constexpr Owner kAdmin{501, 20};
constexpr Owner kAlice{502, 20};
constexpr Owner kBob{503, 20};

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
  fs::path ConfigFile(const std::string& user) const {
    return Mac("/Users/" + user + "/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml");
  }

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
  void InstallBundle() const {
    fs::create_directories(Mac("/Applications"));
    const std::string command =
        "tar -xf '" + std::string(VANTRELL_TEST_IMAGE_PATH) + "' -C '" + Mac("/Applications").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  Testing::TemporaryDirectory temporary_;
  fs::path work_ = temporary_.Path();
  fs::path state_ = work_ / "mac";
};

TEST_F(RootRun, WritesTheSettingsOfTheUserAtTheConsoleOrWhoRanSudo) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    // The entry between the installation's and "updated!", or the failure's.
    std::string entry;
    std::string user;  // whose file is written; "" for none
    Owner owner;
  };
  const Case cases[] = {
      {"USER root, alice at the console",
       {"--user", "root", "--console", "alice", "--env", "SUDO_USER=bob"},
       "[T] info: Vantrell.RustDeskConfigManager[0]\n"
       "      USER is root; writing the settings of alice, the user at the console\n",
       "alice",
       kAlice},
      {"USER unset, alice at the console",
       {"--no-user", "--console", "alice"},
       "[T] info: Vantrell.RustDeskConfigManager[0]\n"
       "      USER is not set; writing the settings of alice, the user at the console\n",
       "alice",
       kAlice},
      {"nobody at the console, sudo by bob",
       {"--user", "root", "--console", "root", "--env", "SUDO_USER=bob"},
       "[T] info: Vantrell.RustDeskConfigManager[0]\n"
       "      USER is root; writing the settings of bob, the user who ran sudo\n",
       "bob",
       kBob},
      {"USER alice is kept", {"--user", "alice", "--console", "bob", "--env", "SUDO_USER=bob"}, "", "alice", kAlice},
      {"neither",
       {"--user", "root", "--console", "root"},
       "[T] fail: Program[0]\n"
       "      An error occurred\n"
       "      Vantrell.SystemException: Could not write "
       "/Users/root/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml: No such file or directory\n",
       "",
       {}},
  };
  for (const Case& c : cases) {
    fs::remove_all(state_);
    MakePreferences("alice", kAlice);
    MakePreferences("bob", kBob);
    std::vector<std::string> options = c.options;
    options.emplace_back("--no-preferences");

    const RunResult run = RunTool(options);

    if (c.user.empty()) {
      EXPECT_EQ(run.output, kNotInstalled + c.entry) << c.name;
      EXPECT_EQ(run.status, 255) << c.name;
      EXPECT_FALSE(fs::exists(ConfigFile("alice"))) << c.name;
      EXPECT_FALSE(fs::exists(ConfigFile("bob"))) << c.name;
      continue;
    }
    EXPECT_EQ(run.output, kNotInstalled + c.entry + ConfigUpdated(c.user)) << c.name;
    EXPECT_EQ(run.errors, "") << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(ReadFile(ConfigFile(c.user)), kDefaultConfigFile) << c.name;
    const struct stat file = StatOf(ConfigFile(c.user));
    EXPECT_EQ(file.st_uid, c.owner.uid) << c.name;
    EXPECT_EQ(file.st_gid, c.owner.gid) << c.name;
    EXPECT_EQ(file.st_mode & 07777, 0644u) << c.name;
    EXPECT_FALSE(fs::exists(ConfigFile(c.user == "alice" ? "bob" : "alice"))) << c.name;
  }
}

TEST_F(RootRun, ExistingFileKeepsItsOwnerModeAndInode) {
  MakePreferences("alice", kAlice);
  WriteFile(ConfigFile("alice"), "rendezvous_server = 'old'\r\n[options]\r\nkey = 'old'\r\n" + std::string(5000, '#'));
  ASSERT_EQ(::chown(ConfigFile("alice").c_str(), kAlice.uid, kAlice.gid), 0);
  ASSERT_EQ(::chmod(ConfigFile("alice").c_str(), 0600), 0);
  const struct stat before = StatOf(ConfigFile("alice"));

  const RunResult run = RunTool({"--user", "root", "--console", "alice", "--no-preferences"});

  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadFile(ConfigFile("alice")), kDefaultConfigFile);
  const struct stat after = StatOf(ConfigFile("alice"));
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, kAlice.uid);
  EXPECT_EQ(after.st_gid, kAlice.gid);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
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
      {"USER ..", {"[env:USER=..]"}, Plant::Nothing, "Vantrell.ArgumentException: USER '..' is not an account name"},
      {"USER with a slash",
       {"[env:USER=admin/../bob]"},
       Plant::Nothing,
       "Vantrell.ArgumentException: USER 'admin/../bob' is not an account name"},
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

    EXPECT_EQ(run.output, kNotInstalled + "[T] fail: Program[0]\n      An error occurred\n      " + c.failure + "\n")
        << c.name;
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
       "[T] info: Vantrell.RustDeskInstallationManager[0]\n"
       "      RustDesk is already installed - Skipping download and install\n",
       true},
      {"installed copy replaced",
       "/Applications/RustDesk.app/Contents/MacOS/RustDesk",
       {},
       "[T] info: Vantrell.RustDeskInstallationManager[0]\n"
       "      RustDesk is already installed - '--force-install' parameter is true, installing\n",
       true},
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
    EXPECT_EQ(run.output, c.installation + ConfigUpdated("admin") + warning) << c.name;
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
