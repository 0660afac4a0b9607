#include "config/rustdesk_config_manager.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>

#include "build_settings.h"
#include "logging/logging.h"
#include "support/expected_client_config.h"
#include "support/failure_of.h"
#include "support/local_https_server.h"
#include "support/rustdesk_config_printer.h"
#include "system/executable_path.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A file that cannot be opened gives "", the same as an empty one, so a comparison with expected
// text fails in either case without a separate existence check. Binary mode keeps the bytes exact,
// which the encoding and line-end cases need.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces whatever the file held. The fatal assertion returns from this helper only: the calling
// test is marked as failed but runs on.
void WriteAll(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Every case gets a folder of its own: tests run in parallel.
class ConfigManagerTest : public ::testing::Test {
 protected:
  // The order matters: the umask is set before the folders below are made, so they come out as
  // 0755 and new files as 0644, whatever mask the developer's shell has. With TZ at UTC, the fixed
  // clock value 1741944413 in Logged prints as 2025-03-14 09:26:53.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vantrell-config-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the writable string, and the
    // folder it makes has mode 0700.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    settingsFolder_ = root_ / "app";
    usersRoot_ = root_ / "Users";
    previousMask_ = ::umask(022);
    fs::create_directories(settingsFolder_);
    fs::create_directories(usersRoot_);
    fs::create_directories(RootHome());
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Copied into a string because the pointer getenv returns need not survive the setenv below.
    if (const char* user = std::getenv("USER")) {
      savedUser_ = user;
    }
    ::setenv("USER", "alice", 1);
    ::unsetenv("SUDO_USER");
    // Only alice and bob get a home. carol is known to AccountOf but has none, which the tests of
    // a missing home depend on.
    MakeHome("alice");
    MakeHome("bob");
  }

  void TearDown() override {
    ::umask(previousMask_);
    if (savedUser_) {
      ::setenv("USER", savedUser_->c_str(), 1);
    } else {
      ::unsetenv("USER");
    }
    // The overload with an error code does not throw, so a tree that cannot be removed does not
    // turn a passed test into a failed one.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Worked out afresh on each call, so a test that moves settingsFolder_ moves this path too.
  fs::path SettingsFile() const { return settingsFolder_ / "config.json"; }

  // Asks for the effective user, the one that decides file access and whether chown to another
  // user is allowed.
  static bool Root() { return ::geteuid() == 0; }
  // The test's accounts: as root, alice and bob are users of their own; otherwise both are the
  // user running the test, the only one whose files it can make.
  static uid_t UidOf(const std::string& user) {
    // The last branch, 504, is what carol gets. An ordinary user cannot give files away, so there
    // each name maps to the uid running the test.
    return !Root() ? ::geteuid() : user == "alice" ? 502 : user == "bob" ? 503 : 504;
  }
  // Takes the place of the system's account lookup by name. A name outside the four, such as
  // "dave", gives nullopt. An account returned here says nothing about its home existing on disk.
  std::optional<Account> AccountOf(const std::string& name) const {
    if (name == "root") {
      return Account{"root", 0, 0, RootHome().string()};
    }
    if (name == "alice" || name == "bob" || name == "carol") {
      return Account{name, UidOf(name), Root() ? 20 : ::getegid(), (usersRoot_ / name).string()};
    }
    return std::nullopt;
  }

  // The first match wins. In a run as an ordinary user alice, bob and carol share one uid, so
  // looking it up gives alice; as root, 503 gives bob.
  std::optional<Account> AccountWithId(uid_t uid) const {
    for (const char* name : {"root", "alice", "bob", "carol"}) {
      if (std::optional<Account> account = AccountOf(name); account && account->uid == uid) {
        return account;
      }
    }
    return std::nullopt;
  }

  fs::path RootHome() const { return root_ / "var/root"; }
  // Only builds the path. Several tests rely on the folder being absent until the manager writes,
  // and MakePreferencesFolder is there for those that need it beforehand.
  fs::path PreferencesFolder(const std::string& user) const {
    return usersRoot_ / user / "Library/Preferences/com.carriez.RustDesk";
  }
  fs::path RootFile() const { return RootHome() / "Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"; }

  // As root the new folder would belong to root, so it is handed to its user; a home belonging to
  // another uid is a failure case of its own further down. The parent usersRoot_ keeps its owner.
  void MakeHome(const std::string& user) const {
    fs::create_directories(usersRoot_ / user);
    if (Root()) {
      ASSERT_EQ(::chown((usersRoot_ / user).c_str(), UidOf(user), 20), 0);
    }
  }

  // Does not change ownership: in a run as root the folders below the home belong to root, while
  // the home itself is the user's.
  fs::path MakePreferencesFolder(const std::string& user) const {
    const fs::path folder = PreferencesFolder(user);
    fs::create_directories(folder);
    return folder;
  }

  // Runs one step with a manager whose log goes to a file of its own, and hands back that log.
  template <typename Step>
  std::string Logged(Step step) {
    // The counter gives repeated calls in one test separate logs. A forked child counts on its own
    // copy of it, so two children can pick the same name; O_TRUNC then clears what the earlier one
    // wrote.
    const fs::path logPath = root_ / ("log-" + std::to_string(logCount_++));
    const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    {
      // Built before the manager, so it is destroyed after it, and both are gone before the
      // descriptor they log to is closed.
      LoggingFacility facility(LoggingOptions{
          .minimumLevel = LogLevel::Debug,
          .outputDescriptor = fd,
          .colours = false,
          .clock = [] { return std::chrono::system_clock::from_time_t(1741944413); },
      });
      // The lookups read the fixture's state when they are called, so console_ may be changed
      // between two calls of Logged. Folders under root_ come into the trust check, as the "folder
      // above" cases show, but root_ itself does not: AsAlice opens it to everyone and the
      // settings file is still accepted.
      RustDeskConfigManager manager(
          facility.GetLogger("Vantrell.RustDeskConfigManager"),
          ConfigLayout{
              .settingsFolder = settingsFolder_,
              .settingsCheckedBelow = root_,
              .accounts = AccountLookups{
                  .named = [this](const std::string& name) { return AccountOf(name); },
                  .withId = [this](uid_t uid) { return AccountWithId(uid); },
                  .atConsole = [this] { return console_ ? AccountOf(*console_) : std::nullopt; },
              },
          });
      // An exception from the step leaves Logged without a log being returned. A test that wants
      // both the failure and the entries before it must catch inside the step, as WriteFailure
      // does.
      step(manager);
      facility.ShutDown();
    }
    ::close(fd);
    return ReadAll(logPath);
  }

  // The text of WriteConfig's failure, "" when it went through.
  std::string WriteFailure(std::string* log) {
    // The catch sits inside the step, so Logged finishes normally and the log keeps the entries
    // made before the failure, such as the one for root's copy.
    std::string failure;
    *log = Logged([&failure](const RustDeskConfigManager& manager) {
      try {
        manager.WriteConfig(RustDeskConfig{.Host = "h:1", .Key = "k", .RelayServer = "r:2"});
      } catch (const std::exception& caught) {
        failure = caught.what();
      }
    });
    return failure;
  }

  // The function is no member of a fixture class, so it needs friendship to call the protected
  // GetConfig.
  friend std::string GetConfigFailure(ConfigManagerTest& test, std::string* log);

  // Runs `step` in a child process of alice's (uid 502, group 20) and hands back what it answers;
  // the child's log is left in "child-log". Needs root.
  std::string AsAlice(const std::function<std::string()>& step) {
    // The child reaches the test's folders and writes its log there.
    fs::permissions(root_, fs::perms::all);
    // The child works on a copy of this process's memory, so a string it sets or an expectation
    // that fails there never reaches the parent. The file and the exit status carry the result
    // instead.
    const fs::path answer = root_ / "child-answer";
    const pid_t child = ::fork();
    if (child == 0) {
      // Groups are dropped first and the uid last: once the process is uid 502 it no longer has
      // the right to change its groups. Exit code 3 marks a failure here.
      if (::setgroups(0, nullptr) != 0 || ::setgid(20) != 0 || ::setuid(502) != 0) {
        ::_exit(3);
      }
      // The stream inside WriteAll is closed on return, so its bytes are on file before _exit,
      // which runs no destructors and flushes no buffers. _exit also keeps the child from going on
      // with the remaining tests.
      WriteAll(answer, step());
      ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    // The raw status is printed on failure: a child that could not become alice shows 768, which
    // is exit code 3 shifted left by eight bits.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return ReadAll(answer);
  }

  RustDeskConfig GetConfig(std::string* log) {
    RustDeskConfig config;
    *log =
        Logged([&config](const RustDeskConfigManager& manager) { config = manager.GetConfig(manager.LoadSettings()); });
    return config;
  }

  // The parent of the files and folders that the fixture makes, logs included, so removing it in
  // TearDown cleans up after a test.
  fs::path root_;
  fs::path settingsFolder_;
  fs::path usersRoot_;
  // Absent when USER was not set before the test, in which case TearDown unsets it again instead
  // of leaving an empty value.
  std::optional<std::string> savedUser_;
  // The name of the user logged in at the console; absent means nobody is.
  std::optional<std::string> console_;
  mode_t previousMask_ = 0;
  int logCount_ = 0;
};

// The common start of the entry for a file that could not be used. The cases append the indented
// exception line to it.
const std::string kErrorEntry =
    "[2025-03-14 09:26:53] fail: Vantrell.RustDeskConfigManager[0]\n"
    "      Error reading optional config file\n";

// One server name gives both addresses, with port 21116 for Host and 21117 for RelayServer. API
// stays unset.
RustDeskConfig Defaults() {
  return RustDeskConfig{.Host = std::string(BuildSettings::kDefaultServer) + ":21116",
                        .Key = "Ga8sZl1IuN2nUx6IeMv7QjZh1NlVu6RvGr1TmCk1Qc4=",
                        .RelayServer = std::string(BuildSettings::kDefaultServer) + ":21117"};
}

// Tells the test what to put at the settings path. The bytes of a case count only for File.
enum class Place { Nothing, Folder, File };

// The name becomes part of the test's name, so it has to be unique in the list and made of letters
// and digits. An empty log states that the call must log nothing at all.
struct ReadingCase {
  const char* name;
  Place place;
  std::string bytes;
  // Absent: the built-in defaults.
  std::optional<RustDeskConfig> record;
  // The whole log of the call.
  std::string log;
};

// GoogleTest finds this through the namespace of ReadingCase and uses it in failure messages;
// otherwise it would dump the raw bytes of the struct.
void PrintTo(const ReadingCase& c, std::ostream* out) { *out << c.name; }

class SettingsFileReading : public ConfigManagerTest, public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(SettingsFileReading, GivesTheRecordOrTheDefaultsWithItsEntry) {
  const ReadingCase& c = GetParam();
  // The file inside the folder is bait: a reader that looked one level too deep would return the
  // host "inside" instead of the defaults.
  if (c.place == Place::Folder) {
    fs::create_directories(SettingsFile());
    WriteAll(SettingsFile() / "config.json", "{\"host\":\"inside\"}");
  } else if (c.place == Place::File) {
    WriteAll(SettingsFile(), c.bytes);
  }
  std::string log;
  // Reading has to come before the comparison of log, because the call fills it.
  EXPECT_EQ(GetConfig(&log), c.record.value_or(Defaults()));
  EXPECT_EQ(log, c.log);
}

const std::string kJsonError = "      Vantrell.JsonException: Invalid settings file at ";

// Literals with NUL bytes carry the s suffix; without it the text would stop at the first NUL.
// Depth counts the outer object: "{\"skipped\":" is 11 characters, so the 64th '[' is column 75
// and opens level 65, while 63 brackets reach just 64 and pass. A lone byte order mark counts as
// an empty file and logs nothing, but white space is a syntax error. Of duplicate members the last
// wins, names match by exact case, and a bad byte inside a string becomes U+FFFD instead of an
// error.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileReading,
    ::testing::Values(
        ReadingCase{"NoFile", Place::Nothing, "", std::nullopt, ""},
        ReadingCase{"FolderOfThatName", Place::Folder, "", std::nullopt, ""},
        ReadingCase{"EmptyFile", Place::File, "", std::nullopt, ""},
        ReadingCase{"LoneUtf8Mark", Place::File, "\xEF\xBB\xBF", std::nullopt, ""},
        ReadingCase{"LoneUtf16Mark", Place::File, "\xFF\xFE", std::nullopt, ""},
        ReadingCase{"LoneUtf32Mark", Place::File, "\0\0\xFE\xFF"s, std::nullopt, ""},
        ReadingCase{"Null", Place::File, "null\n", std::nullopt,
                    "[2025-03-14 09:26:53] warn: Vantrell.RustDeskConfigManager[0]\n"
                    "      config file deserialized to null, using default config\n"},
        ReadingCase{"NullInUtf16", Place::File, "\xFF\xFEn\0u\0l\0l\0"s, std::nullopt,
                    "[2025-03-14 09:26:53] warn: Vantrell.RustDeskConfigManager[0]\n"
                    "      config file deserialized to null, using default config\n"},
        ReadingCase{"WhiteSpaceOnly", Place::File, " \r\n", std::nullopt,
                    kErrorEntry + kJsonError +
                        "line 2, column 1: syntax error while parsing value - unexpected end of input; expected "
                        "'[', '{', or a literal\n"},
        ReadingCase{
            "Array", Place::File, "[]", std::nullopt,
            kErrorEntry + kJsonError + "line 1, column 1: the settings must be an object or null, not an array\n"},
        ReadingCase{
            "String", Place::File, "\"x\"", std::nullopt,
            kErrorEntry + kJsonError + "line 1, column 1: the settings must be an object or null, not a string\n"},
        ReadingCase{"NumberHost", Place::File, "{\"host\":21116}", std::nullopt,
                    kErrorEntry + kJsonError +
                        "line 1, column 9: the value of \"host\" must be a string or null, not a number\n"},
        ReadingCase{"Comment", Place::File, "{\n  // the office server\n  \"host\": \"10.0.0.5:21116\"\n}",
                    std::nullopt,
                    kErrorEntry + kJsonError +
                        "line 2, column 3: syntax error while parsing object key - invalid literal; expected string "
                        "literal\n"},
        ReadingCase{"TrailingComma", Place::File, "{\"host\":\"10.0.0.5:21116\",}", std::nullopt,
                    kErrorEntry + kJsonError +
                        "line 1, column 26: syntax error while parsing object key - unexpected '}'; expected string "
                        "literal\n"},
        ReadingCase{"TextAfterTheValue", Place::File, "{\"host\":\"h\"}\n}", std::nullopt,
                    kErrorEntry + kJsonError +
                        "line 2, column 1: syntax error while parsing value - unexpected '}'; expected end of input\n"},
        ReadingCase{"TooDeepInsideSkippedMember", Place::File,
                    "{\"skipped\":" + std::string(64, '[') + std::string(64, ']') + "}", std::nullopt,
                    kErrorEntry + kJsonError + "line 1, column 75: values nest more than 64 levels deep\n"},
        ReadingCase{"DeepestAllowedInsideSkippedMember", Place::File,
                    "{\"skipped\":" + std::string(63, '[') + std::string(63, ']') + ",\"key\":\"k\"}",
                    RustDeskConfig{.Key = "k"}, ""},
        ReadingCase{"InvalidUtf8OutsideStrings", Place::File, "{\xFF}", std::nullopt,
                    kErrorEntry + kJsonError + "line 1, column 2: unexpected character U+FFFD\n"},
        ReadingCase{"InvalidUtf8InAValue", Place::File, "{\"host\":\"h\xC3:1\"}",
                    RustDeskConfig{.Host = "h\xEF\xBF\xBD:1"}, ""},
        ReadingCase{"Utf8WithMark", Place::File, "\xEF\xBB\xBF{\"relay\":\"r\xC3\xA9:21117\"}",
                    RustDeskConfig{.RelayServer = "r\xC3\xA9:21117"}, ""},
        ReadingCase{"Utf16LittleEndian", Place::File, "\xFF\xFE{\0\"\0k\0e\0y\0\"\0:\0\"\0\xE9\0\"\0}\0"s,
                    RustDeskConfig{.Key = "\xC3\xA9"}, ""},
        ReadingCase{"Utf16BigEndian", Place::File, "\xFE\xFF\0{\0\"\0k\0e\0y\0\"\0:\0\"\0\xE9\0\"\0}"s,
                    RustDeskConfig{.Key = "\xC3\xA9"}, ""},
        ReadingCase{"Utf16WithoutMark", Place::File, "{\0}\0"s, std::nullopt,
                    kErrorEntry + kJsonError + "line 1, column 2: unexpected character U+0000\n"},
        ReadingCase{"DuplicateMembers", Place::File, "{\"host\":\"a:1\",\"key\":\"k\",\"host\":\"b:2\"}",
                    RustDeskConfig{.Host = "b:2", .Key = "k"}, ""},
        ReadingCase{"HostOnly", Place::File, "{\"host\":\"10.0.0.5:21116\"}", RustDeskConfig{.Host = "10.0.0.5:21116"},
                    ""},
        ReadingCase{"CapitalisedNames", Place::File, "{\"Host\":\"10.0.0.5:21116\",\"Key\":\"k\"}", RustDeskConfig{},
                    ""},
        ReadingCase{"ApiOnly", Place::File, "{\"api\":\"x\"}", RustDeskConfig{.API = "x"}, ""}),
    [](const ::testing::TestParamInfo<ReadingCase>& test) { return std::string(test.param.name); });

// The text of GetConfig's failure, "" when it gave a record.
std::string GetConfigFailure(ConfigManagerTest& test, std::string* log);

// A settings file that fails these checks makes GetConfig throw, unlike a malformed or unreadable
// one, which is logged and replaced by the defaults.
TEST_F(ConfigManagerTest, SettingsFileThatIsNotTrustedFailsWithTheReason) {
  struct Case {
    const char* name;
    // Called with the settings path once its folder exists; it creates the file and then spoils
    // one thing about the file, its folder or the folder above.
    std::function<void(const fs::path& file)> make;
    std::string reason;  // "" for a file that is trusted
    bool needsRoot = false;
  };
  // Both strings must name the folders the loop below creates, since the expected messages quote
  // them.
  const std::string above = (root_ / "above").string();
  const std::string folder = above + "/app";
  // Modes are set after the file or folder exists, because umask 022 would strip the write bits
  // under test. The sticky bit does not help: 01777 on a folder above is still refused. Group
  // write is refused on the file and on its own folder but accepted higher up, which is the one
  // case with an empty reason.
  const Case cases[] = {
      {"a loop of symbolic links", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
       "it is a symbolic link"},
      {"a link to a trusted file beside it",
       [](const fs::path& p) {
         // The target would pass on its own, so the refusal can only come from the link.
         WriteAll(p.parent_path() / "real.json", "{}");
         fs::create_symlink("real.json", p);
       },
       "it is a symbolic link"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "it is not a regular file"},
      {"writable by its group", [](const fs::path& p) { WriteAll(p, "{}"), fs::permissions(p, fs::perms(0664)); },
       "it is writable by group or others (mode 0664)"},
      {"writable by others", [](const fs::path& p) { WriteAll(p, "{}"), fs::permissions(p, fs::perms(0646)); },
       "it is writable by group or others (mode 0646)"},
      {"owned by a user",
       [](const fs::path& p) {
         WriteAll(p, "{}");
         ASSERT_EQ(::chown(p.c_str(), 502, 20), 0);
       },
       "it belongs to uid 502, not to root", true},
      {"its folder writable by its group",
       [](const fs::path& p) { WriteAll(p, "{}"), fs::permissions(p.parent_path(), fs::perms(0775)); },
       "its folder " + folder + " is writable by group or others (mode 0775)"},
      {"its folder owned by a user",
       [](const fs::path& p) {
         WriteAll(p, "{}");
         ASSERT_EQ(::chown(p.parent_path().c_str(), 502, 20), 0);
       },
       "its folder " + folder + " belongs to uid 502, not to root", true},
      {"a folder above writable by others",
       [](const fs::path& p) { WriteAll(p, "{}"), fs::permissions(p.parent_path().parent_path(), fs::perms(01777)); },
       "the folder " + above + " above it is writable by others (mode 1777)"},
      {"a folder above owned by a user",
       [](const fs::path& p) {
         WriteAll(p, "{}");
         ASSERT_EQ(::chown(p.parent_path().parent_path().c_str(), 502, 20), 0);
       },
       "the folder " + above + " above it belongs to uid 502, not to root", true},
      {"a folder above writable by its group",
       [](const fs::path& p) { WriteAll(p, "{}"), fs::permissions(p.parent_path().parent_path(), fs::perms(0775)); },
       ""},
  };
  // settingsFolder_ is shared with SettingsFile and Logged, so pointing it at the case's folder is
  // enough to redirect the manager.
  const fs::path original = settingsFolder_;
  for (const Case& c : cases) {
    if (c.needsRoot && !Root()) {
      continue;
    }
    // Starting from nothing keeps the modes, owners and links of one case out of the next.
    fs::remove_all(root_ / "above");
    settingsFolder_ = root_ / "above" / "app";
    fs::create_directories(settingsFolder_);
    c.make(SettingsFile());
    std::string log;
    const std::string failure = GetConfigFailure(*this, &log);
    EXPECT_EQ(failure,
              c.reason.empty() ? "" : "The settings file " + SettingsFile().string() + " is not trusted: " + c.reason)
        << c.name;
    EXPECT_EQ(log, "") << c.name;
  }
  settingsFolder_ = original;
}

// A manager running as uid 502 accepts files of root and of 502 itself, but not those of a third
// user, 503.
TEST_F(ConfigManagerTest, RunAsAUserAlsoTrustsItsOwnSettingsFile) {
  if (!Root()) {
    GTEST_SKIP() << "becoming another user needs root";
  }
  struct Case {
    uid_t owner;
    std::string failure;
  };
  const Case cases[] = {
      {502, ""},
      {0, ""},
      {503, "The settings file " + SettingsFile().string() +
                " is not trusted: it belongs to uid 503, not to root or uid 502"},
  };
  for (const Case& c : cases) {
    WriteAll(SettingsFile(), "{\"host\":\"h:1\"}");
    // The file and its folder get the same owner, so the accepted cases cover both. With 503 the
    // expected message names the file, not the folder.
    ASSERT_EQ(::chown(SettingsFile().c_str(), c.owner, 20), 0);
    ASSERT_EQ(::chown(settingsFolder_.c_str(), c.owner, 20), 0);
    const std::string answer = AsAlice([this] {
      std::string log;
      const std::string failure = GetConfigFailure(*this, &log);
      // Log text is made part of the answer, so an unexpected entry in the child breaks the
      // comparison in the parent.
      return failure.empty() ? log + "host " + GetConfig(&log).Host.value_or("") : failure;
    });
    EXPECT_EQ(answer, c.failure.empty() ? "host h:1" : c.failure) << c.owner;
  }
}

// The file is read once, before the installation. LoadSettings says at once only what concerns the
// release, which the installation uses; GetConfig, after it, what concerns the server settings.
TEST_F(ConfigManagerTest, LoadingSaysWhatConcernsTheReleaseAndGetConfigTheRest) {
  const std::string digest(64, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::optional<ReleaseSetting> release;
    std::string loadLog;
    std::string getConfigLog;
  };
  const Case cases[] = {
      {"a valid release",
       R"({"release":{"version":"1.4.6","sha256-aarch64":")" + digest + R"(","sha256-x86_64":")" + digest + "\"}}",
       ReleaseSetting{"1.4.6", digest, digest}, "", ""},
      {"a release that is not valid",
       R"({"host":"h:1",)"
       "\n"
       R"( "release":{"version":"1.4.6"}})",
       std::nullopt,
       "[2025-03-14 09:26:53] warn: Vantrell.RustDeskConfigManager[0]\n"
       "      The \"release\" member of " +
           SettingsFile().string() +
           " is not valid, so the built-in release is installed: line 2, column 12: \"release\" lacks "
           "\"sha256-aarch64\" and \"sha256-x86_64\": it needs \"version\", \"sha256-aarch64\" and "
           "\"sha256-x86_64\", all three\n",
       ""},
      {"a file that is not valid", R"({"release":{"version":"1.4.6"},})", std::nullopt, "",
       kErrorEntry + "      Vantrell.JsonException: Invalid settings file at line 1, column 32: syntax error while "
                     "parsing object key - unexpected '}'; expected string literal\n"},
      {"null", "null", std::nullopt, "",
       "[2025-03-14 09:26:53] warn: Vantrell.RustDeskConfigManager[0]\n"
       "      config file deserialized to null, using default config\n"},
      {"empty", "", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    WriteAll(SettingsFile(), c.text);
    Settings settings;
    EXPECT_EQ(Logged([&](const RustDeskConfigManager& manager) { settings = manager.LoadSettings(); }), c.loadLog)
        << c.name;
    EXPECT_EQ(settings.release, c.release) << c.name;
    EXPECT_EQ(Logged([&](const RustDeskConfigManager& manager) { manager.GetConfig(settings); }), c.getConfigLog)
        << c.name;
  }
}

// GetConfig answers and reports what LoadSettings read: the file is not read a second time.
TEST_F(ConfigManagerTest, GetConfigUsesWhatWasLoadedAlone) {
  WriteAll(SettingsFile(), R"({"host":"first:1"})");
  Settings loaded;
  Logged([&](const RustDeskConfigManager& manager) { loaded = manager.LoadSettings(); });
  WriteAll(SettingsFile(), R"({"host":"second:2"})");
  fs::permissions(SettingsFile(), fs::perms(0666));
  RustDeskConfig config;
  EXPECT_EQ(Logged([&](const RustDeskConfigManager& manager) { config = manager.GetConfig(loaded); }), "");
  EXPECT_EQ(config, RustDeskConfig{.Host = "first:1"});

  Logged([&](const RustDeskConfigManager& manager) { loaded = manager.LoadSettings(); });
  fs::permissions(SettingsFile(), fs::perms(0644));
  std::string failure;
  EXPECT_EQ(Logged([&](const RustDeskConfigManager& manager) {
              failure = Testing::FailureOf([&] { manager.GetConfig(loaded); });
            }),
            "");
  EXPECT_EQ(failure, "Vantrell.IOException: The settings file " + SettingsFile().string() +
                         " is not trusted: it is writable by group or others (mode 0666)");
}

// A file that exists but cannot be opened is treated like a malformed one: the defaults are
// returned and the reason is logged.
TEST_F(ConfigManagerTest, SettingsFileWithoutReadPermissionGivesDefaultsAndTheFailure) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root reads files whatever their permissions";
  }
  WriteAll(SettingsFile(), "{}");
  fs::permissions(SettingsFile(), fs::perms::none);
  std::string log;
  EXPECT_EQ(GetConfig(&log), Defaults());
  EXPECT_EQ(log, kErrorEntry + "      Vantrell.SystemException: Could not read " + SettingsFile().string() +
                     ": Permission denied\n");
}

// A link to nothing gives the defaults silently, whereas a link to an existing file, or one that
// loops, is refused with an exception.
TEST_F(ConfigManagerTest, DanglingSymbolicLinkCountsAsNoFile) {
  fs::create_symlink("missing.json", SettingsFile());
  std::string log;
  EXPECT_EQ(GetConfig(&log), Defaults());
  EXPECT_EQ(log, "");
}

// Both sides are made canonical because the build folder may itself be reached through a link. The
// last check ties the test to the name of its binary, so renaming the build target means changing
// it here.
TEST(ExecutablePath, IsTheRunningBinaryWithLinksResolved) {
  const fs::path path = ExecutablePath();
  EXPECT_TRUE(path.is_absolute());
  EXPECT_EQ(path, fs::canonical(path));
  EXPECT_EQ(path.parent_path(), fs::canonical(VANTRELL_TEST_BINARY_DIR));
  EXPECT_EQ(path.filename(), "config_rustdesk_config_manager");
}

// What goes into config.json (absent: no file), and the whole client configuration file expected.
struct WritingCase {
  const char* name;
  // Written as raw bytes, so a case can also hold a byte order mark or malformed settings.
  std::optional<std::string> settings;
  std::string file;
};

void PrintTo(const WritingCase& c, std::ostream* out) { *out << c.name; }

class ClientConfigWriting : public ConfigManagerTest, public ::testing::WithParamInterface<WritingCase> {};

TEST_P(ClientConfigWriting, WritesExactlyTheElevenLines) {
  const WritingCase& c = GetParam();
  if (std::string(BuildSettings::kDefaultServer) != "rustdesk.example.com" ||
      std::string(BuildSettings::kDefaultKey) != "Ga8sZl1IuN2nUx6IeMv7QjZh1NlVu6RvGr1TmCk1Qc4=") {
    GTEST_SKIP() << "the expected files assume the stock default server and key";
  }
  if (c.settings) {
    WriteAll(SettingsFile(), *c.settings);
  }
  const fs::path file = PreferencesFolder("alice") / "RustDesk2.toml";
  Logged([](const RustDeskConfigManager& manager) { manager.WriteConfig(manager.GetConfig(manager.LoadSettings())); });
  EXPECT_EQ(ReadAll(file), c.file);
}

// The arguments are host, key and relay, already quoted as the file must show them. Single quotes
// are the normal form and change nothing, so backslashes, tabs and double quotes stay raw. A
// single quote or a control character other than tab forces double quotes with escapes: it's\here"
// becomes "it's\\here\"", and a tab in such a value is written as \t. An absent value becomes '',
// so a file with only a host does not fall back to the default key or relay.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientConfigWriting,
    ::testing::Values(
        WritingCase{
            "Defaults", std::nullopt,
            ExpectedClientConfig("'rustdesk.example.com:21116'", "'Ga8sZl1IuN2nUx6IeMv7QjZh1NlVu6RvGr1TmCk1Qc4='",
                                 "'rustdesk.example.com:21117'")},
        WritingCase{"HostOnly", "{\"host\":\"10.0.0.5:21116\"}", ExpectedClientConfig("'10.0.0.5:21116'", "''", "''")},
        WritingCase{"CapitalisedNames", "{\"Host\":\"10.0.0.5:21116\",\"Key\":\"k\"}",
                    ExpectedClientConfig("''", "''", "''")},
        WritingCase{
            "NumberHostGivesDefaults", "{\"host\":21116}",
            ExpectedClientConfig("'rustdesk.example.com:21116'", "'Ga8sZl1IuN2nUx6IeMv7QjZh1NlVu6RvGr1TmCk1Qc4='",
                                 "'rustdesk.example.com:21117'")},
        WritingCase{"ApiOnly", "{\"api\":\"x\"}", ExpectedClientConfig("''", "''", "''")},
        WritingCase{"BackslashAndTabUnchanged", "{\"host\":\"srv\\\\a\\tb:1\",\"key\":\"\\\"k\\\"\",\"relay\":\"\"}",
                    ExpectedClientConfig("'srv\\a\tb:1'", "'\"k\"'", "''")},
        WritingCase{
            "ValuesSingleQuotesCannotHold",
            "{\"host\":\"it's\\\\here\\\"\",\"key\":\"a\\r\\nb\\tc\",\"relay\":\"\\u0000\\b\\f\\u001b\\u007f\"}",
            ExpectedClientConfig("\"it's\\\\here\\\"\"", "\"a\\r\\nb\\tc\"", "\"\\u0000\\b\\f\\u001B\\u007F\"")},
        WritingCase{"NonAsciiUnchangedWithoutMark", "\xEF\xBB\xBF{\"host\":\"h\xC3\xB6st:1\"}",
                    ExpectedClientConfig("'h\xC3\xB6st:1'", "''", "''")}),
    [](const ::testing::TestParamInfo<WritingCase>& test) { return std::string(test.param.name); });

// Gives the exception's text, so a test can compare "no failure" and an exact message in one
// expectation. Anything not derived from std::exception goes on to GoogleTest.
std::string GetConfigFailure(ConfigManagerTest& test, std::string* log) {
  try {
    RustDeskConfig ignored = test.GetConfig(log);
    static_cast<void>(ignored);
  } catch (const std::exception& caught) {
    return caught.what();
  }
  return "";
}

// The exact file for kShortRecord; the two must change together. WriteFailure writes the same
// three values.
const std::string kShortFile = ExpectedClientConfig("'h:1'", "'k'", "'r:2'");

// API is filled in so that the comparison with kShortFile, which is built without it, shows that
// it is not written.
const RustDeskConfig kShortRecord{.Host = "h:1", .Key = "k", .RelayServer = "r:2", .API = "unused"};

// One log entry for one written file; entries are joined in the order the files are expected to be
// written.
std::string Updated(const fs::path& file) {
  return "[2025-03-14 09:26:53] info: Vantrell.RustDeskConfigManager[0]\n"
         "      Config file " +
         file.string() + " updated!\n";
}

// Uses lstat, so a symbolic link would be described itself and not its target. st_mode also holds
// the file type, which is why callers mask it before comparing permissions.
struct stat StatOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

// The preferences folders do not exist yet, so WriteConfig has to create them. A run as root
// writes two files, with root's copy at 0600 and the user's at 0644.
TEST_F(ConfigManagerTest, WritingLogsEachFileUpdatedRootsFirst) {
  const fs::path file = PreferencesFolder("alice") / "RustDesk2.toml";
  const std::string log = Logged([](const RustDeskConfigManager& manager) { manager.WriteConfig(kShortRecord); });
  EXPECT_EQ(log, (Root() ? Updated(RootFile()) : "") + Updated(file));
  EXPECT_EQ(ReadAll(file), kShortFile);
  if (Root()) {
    EXPECT_EQ(ReadAll(RootFile()), kShortFile);
    EXPECT_EQ(StatOf(RootFile()).st_mode & 07777, 0600u);
    EXPECT_EQ(StatOf(RootFile()).st_uid, 0u);
    // The writer is root here, so the file must have been given to alice; left with root, she
    // could read but not change her own settings.
    EXPECT_EQ(StatOf(file).st_uid, 502u);
    EXPECT_EQ(StatOf(file).st_gid, 20u);
  }
  EXPECT_EQ(StatOf(file).st_mode & 07777, 0644u);
}

TEST_F(ConfigManagerTest, ExistingFilesAreReplacedKeepingTheirModes) {
  const fs::path file = MakePreferencesFolder("alice") / "RustDesk2.toml";
  // The long tail of '#' would show in the comparison below if old bytes were left behind the new
  // text.
  WriteAll(file, "rendezvous_server = 'old'\nother = 'kept?'\n" + std::string(4096, '#'));
  // 0600 here and 0640 for root's copy differ from the modes new files get, 0644 and 0600, so a
  // mode that was reset instead of kept is noticed.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(RootFile().parent_path());
  WriteAll(RootFile(), "old");
  fs::permissions(RootFile(), fs::perms(0640));
  Logged([](const RustDeskConfigManager& manager) { manager.WriteConfig(kShortRecord); });
  EXPECT_EQ(StatOf(file).st_mode & 0777, 0600u);
  EXPECT_EQ(ReadAll(file), kShortFile);
  if (Root()) {
    EXPECT_EQ(StatOf(RootFile()).st_mode & 0777, 0640u);
    EXPECT_EQ(ReadAll(RootFile()), kShortFile);
  }
}

// console_ stays absent throughout, so USER and SUDO_USER are the only other places a user could
// come from.
TEST_F(ConfigManagerTest, NobodyLoggedInWritesRootsCopyOnly) {
  if (!Root()) {
    GTEST_SKIP() << "only a run as root writes root's copy";
  }
  struct Case {
    // Absent means the variable is unset, which the log tells apart from an empty one.
    std::optional<std::string> user;
    std::optional<std::string> sudoUser;
    const char* entry;
  };
  // Neither SUDO_USER value leads to a user: "root" is not taken as one, and "dave" has no account
  // in AccountOf.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "USER is not set and nobody is logged in; only root's settings were written"},
      {"", "root", "USER is empty and nobody is logged in; only root's settings were written"},
      {"root", "dave", "USER is root and nobody is logged in; only root's settings were written"},
  };
  for (const Case& c : cases) {
    // Removes the copy written by the previous case, so the check further down sees only what this
    // one wrote.
    fs::remove_all(RootHome() / "Library");
    c.user ? ::setenv("USER", c.user->c_str(), 1) : ::unsetenv("USER");
    c.sudoUser ? ::setenv("SUDO_USER", c.sudoUser->c_str(), 1) : ::unsetenv("SUDO_USER");
    const std::string log = Logged([](const RustDeskConfigManager& manager) { manager.WriteConfig(kShortRecord); });
    EXPECT_EQ(log, Updated(RootFile()) + "[2025-03-14 09:26:53] info: Vantrell.RustDeskConfigManager[0]\n      " +
                       c.entry + "\n");
    EXPECT_EQ(ReadAll(RootFile()), kShortFile);
    EXPECT_FALSE(fs::exists(usersRoot_ / "alice/Library"));
    // This is where the file would land if an empty user name were joined into the path: Users,
    // then nothing, then Library.
    EXPECT_FALSE(fs::exists(usersRoot_ / "Library"));
  }
  ::unsetenv("SUDO_USER");
}

// Both candidates are present in the first write, so it shows that the console comes before
// SUDO_USER. The second has only bob left.
TEST_F(ConfigManagerTest, TheUserAtTheConsoleOrWhoRanSudoIsChosenAndNamed) {
  if (!Root()) {
    GTEST_SKIP() << "only a run as root chooses another user";
  }
  ::setenv("USER", "root", 1);
  ::setenv("SUDO_USER", "bob", 1);
  console_ = "alice";
  std::string log = Logged([](const RustDeskConfigManager& manager) { manager.WriteConfig(kShortRecord); });
  EXPECT_EQ(log,
            "[2025-03-14 09:26:53] info: Vantrell.RustDeskConfigManager[0]\n"
            "      USER is root; writing the settings of alice, the user at the console\n" +
                Updated(RootFile()) + Updated(PreferencesFolder("alice") / "RustDesk2.toml"));
  console_.reset();
  log = Logged([](const RustDeskConfigManager& manager) { manager.WriteConfig(kShortRecord); });
  EXPECT_EQ(log,
            "[2025-03-14 09:26:53] info: Vantrell.RustDeskConfigManager[0]\n"
            "      USER is root; writing the settings of bob, the user who ran sudo\n" +
                Updated(RootFile()) + Updated(PreferencesFolder("bob") / "RustDesk2.toml"));
  ::unsetenv("SUDO_USER");
}

// SetUp has set USER to alice, and it changes only after the manager is built. A manager that
// remembered the value from its constructor would write alice's file.
TEST_F(ConfigManagerTest, UserIsReadAtTheMomentOfWriting) {
  const fs::path bobFile = PreferencesFolder("bob") / "RustDesk2.toml";
  Logged([](const RustDeskConfigManager& manager) {
    ::setenv("USER", "bob", 1);
    manager.WriteConfig(kShortRecord);
  });
  EXPECT_EQ(ReadAll(bobFile), kShortFile);
  EXPECT_FALSE(fs::exists(usersRoot_ / "alice/Library"));
}

// As root a missing home is only a warning, because root's copy can still be written. An ordinary
// user has no other file to write, so there the same state is an exception.
TEST_F(ConfigManagerTest, HomeThatDoesNotExistYetGivesRootsCopyAndAWarning) {
  ::setenv("USER", "carol", 1);
  std::string failure;
  const std::string log = Logged([&failure](const RustDeskConfigManager& manager) {
    try {
      manager.WriteConfig(kShortRecord);
    } catch (const std::exception& caught) {
      failure = caught.what();
    }
  });
  // The manager must not create the home itself on either path.
  EXPECT_FALSE(fs::exists(usersRoot_ / "carol"));
  if (Root()) {
    EXPECT_EQ(failure, "");
    EXPECT_EQ(log, Updated(RootFile()) +
                       "[2025-03-14 09:26:53] warn: Vantrell.RustDeskConfigManager[0]\n"
                       "      The home folder " +
                       (usersRoot_ / "carol").string() +
                       " of carol does not exist yet; only root's settings were written\n");
    EXPECT_EQ(ReadAll(RootFile()), kShortFile);
  } else {
    EXPECT_EQ(failure, "The home folder " + (usersRoot_ / "carol").string() + " of carol does not exist");
    EXPECT_EQ(log, "");
  }
}

// With USER unset the manager falls back to the account of the uid it runs as, so 502 leads to
// alice. A USER that names carol is followed, not replaced, and fails because she has no home.
TEST_F(ConfigManagerTest, RunAsAUserWritesItsOwnSettingsAloneInAHomeThatExists) {
  if (!Root()) {
    GTEST_SKIP() << "becoming another user needs root";
  }
  struct Case {
    std::optional<std::string> user;
    std::string failure;
    std::string log;
  };
  const fs::path aliceFile = PreferencesFolder("alice") / "RustDesk2.toml";
  const Case cases[] = {
      {std::nullopt, "",
       "[2025-03-14 09:26:53] info: Vantrell.RustDeskConfigManager[0]\n"
       "      USER is not set; writing the settings of alice, the user this run runs as\n" +
           Updated(aliceFile)},
      {"carol", "The home folder " + (usersRoot_ / "carol").string() + " of carol does not exist", ""},
  };
  for (const Case& c : cases) {
    fs::remove_all(usersRoot_ / "alice/Library");
    // Set in the parent before the fork, so the child inherits it.
    c.user ? ::setenv("USER", c.user->c_str(), 1) : ::unsetenv("USER");
    const std::string failure = AsAlice([this] {
      std::string log;
      const std::string text = WriteFailure(&log);
      // The log would be lost with the child's memory, so it travels through a second file. alice
      // can create it there because AsAlice has opened root_.
      WriteAll(root_ / "child-log", log);
      return text;
    });
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(ReadAll(root_ / "child-log"), c.log);
    EXPECT_FALSE(fs::exists(RootHome() / "Library"));
    if (c.failure.empty()) {
      EXPECT_EQ(ReadAll(aliceFile), kShortFile);
      EXPECT_EQ(StatOf(aliceFile).st_uid, 502u);
      EXPECT_EQ(StatOf(aliceFile).st_gid, 20u);
    }
  }
}

// Unlike a home that is missing, a home of the wrong owner or kind stops the run before root's
// copy is written, so the log is empty and root has no Library folder.
TEST_F(ConfigManagerTest, HomeOfSomeoneElseOrNotAFolderFailsWithNothingWritten) {
  if (!Root()) {
    GTEST_SKIP() << "a home of another user needs root";
  }
  struct Case {
    const char* user;
    std::function<void()> make;
    std::string failure;
  };
  const std::string carol = (usersRoot_ / "carol").string();
  // The plain file belongs to root, as the test makes it, yet the expected message is about its
  // kind and not its owner.
  const Case cases[] = {
      {"carol",
       [&] {
         fs::create_directories(carol);
         ASSERT_EQ(::chown(carol.c_str(), 503, 20), 0);
       },
       "The home folder " + carol + " of carol belongs to uid 503, not to carol"},
      {"carol", [&] { WriteAll(carol, "a file"); }, "The home folder " + carol + " of carol is not a folder"},
  };
  for (const Case& c : cases) {
    // Works for a folder as well as for the plain file, so the cases can run in either order.
    fs::remove_all(carol);
    fs::remove_all(RootHome() / "Library");
    c.make();
    ::setenv("USER", c.user, 1);
    std::string log;
    EXPECT_EQ(WriteFailure(&log), c.failure);
    EXPECT_EQ(log, "");
    EXPECT_FALSE(fs::exists(RootHome() / "Library"));
  }
}

// Root's copy is written before the user's file is tried, so a refusal there leaves one entry in
// the log of a run as root. The same holds for the FIFO below.
TEST_F(ConfigManagerTest, SymbolicLinkInTheFilesPlaceIsRefusedNotFollowed) {
  const fs::path file = MakePreferencesFolder("alice") / "RustDesk2.toml";
  const fs::path target = root_ / "elsewhere";
  WriteAll(target, "precious");
  fs::create_symlink(target, file);
  std::string log;
  EXPECT_EQ(WriteFailure(&log),
            "Could not write " + file.string() + ": " + file.string() + " is a symbolic link, which is not followed");
  EXPECT_EQ(log, Root() ? Updated(RootFile()) : "");
  // A write that followed the link would have replaced this text with the configuration.
  EXPECT_EQ(ReadAll(target), "precious");
}

TEST_F(ConfigManagerTest, NonRegularFileInTheFilesPlaceIsRefused) {
  const fs::path file = MakePreferencesFolder("alice") / "RustDesk2.toml";
  // A blocking open for writing on a FIFO without a reader does not return, so a manager that
  // tried it would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  std::string log;
  EXPECT_EQ(WriteFailure(&log), "Could not write " + file.string() + ": not a regular file");
  EXPECT_EQ(log, Root() ? Updated(RootFile()) : "");
}

// Each value means something as a path: joined to the homes folder, "../alice" would lead out of
// it. The name is refused before root's copy is written, which the two checks after the loop
// confirm for all five values together.
TEST_F(ConfigManagerTest, UserThatIsNotAnAccountNameIsRefusedWithNothingWritten) {
  for (const char* user : {"..", ".", "../alice", "a/b", "/"}) {
    ::setenv("USER", user, 1);
    std::string log;
    const std::string failure = WriteFailure(&log);
    EXPECT_EQ(failure, "USER '" + std::string(user) + "' is not an account name");
    EXPECT_EQ(log, "") << user;
  }
  EXPECT_FALSE(fs::exists(RootHome() / "Library"));
  EXPECT_FALSE(fs::exists(usersRoot_ / "alice/Library"));
}

// What RustDesk runs with, as far as a run can tell: root's record of what it last applied while
// RustDesk did not run, and the files as TOML. Each case changes one thing after the settings were
// written and recorded.
TEST_F(ConfigManagerTest, SettingsDifferUnlessTheRecordAndBothFilesHoldThem) {
  if (!Root()) {
    GTEST_SKIP() << "the record is root's";
  }
  const fs::path userFile = PreferencesFolder("alice") / "RustDesk2.toml";
  const fs::path record = RootHome() / "Library/Preferences/vantrell-applied-settings";
  const RustDeskConfig other{.Host = "h:1", .Key = "k2", .RelayServer = "r:2"};
  // The settings as RustDesk rewrites them: its own layout, members of its own, the same values.
  const std::string rewritten =
      "rendezvous_server = \"h:1\"\nnat_type = 2\nserial = 0\n\n[options]\nlocal-ip-addr = \"10.0.0.2\"\n" +
      kShortFile.substr(kShortFile.find("[options]") + 11);
  struct Case {
    std::string name;
    std::function<void()> change;
    bool differ;
  };
  const Case cases[] = {
      {"nothing", [] {}, false},
      {"rewritten by RustDesk",
       [&] {
         WriteAll(userFile, rewritten);
         WriteAll(RootFile(), rewritten);
       },
       false},
      {"no record", [&] { fs::remove(record); }, true},
      {"a record of other settings", [&] { WriteAll(record, "0123\n"); }, true},
      {"a record others may read", [&] { fs::permissions(record, fs::perms(0644)); }, true},
      {"a link to a record",
       [&] {
         fs::rename(record, root_ / "kept");
         fs::create_symlink(root_ / "kept", record);
       },
       true},
      {"root's copy with another key", [&] { WriteAll(RootFile(), ExpectedClientConfig("'h:1'", "'x'", "'r:2'")); },
       true},
      {"root's copy no TOML", [&] { WriteAll(RootFile(), "[options"); }, true},
      {"the user's copy missing", [&] { fs::remove(userFile); }, true},
      {"the user's copy a link",
       [&] {
         fs::rename(userFile, root_ / "kept");
         fs::create_symlink(root_ / "kept", userFile);
       },
       true},
      {"the user's copy without the key", [&] { WriteAll(userFile, "[options]\nrelay-server = 'r:2'\n"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& path : {root_ / "kept", userFile, record}) {
      fs::remove(path);
    }
    bool differ = false;
    bool differsFromOther = false;
    Logged([&](const RustDeskConfigManager& manager) {
      const SettingsTargets targets = manager.ChooseTargets();
      manager.WriteConfig(kShortRecord, targets, {});
      manager.RecordAppliedSettings(kShortRecord, targets);
      c.change();
      differ = manager.SettingsDiffer(kShortRecord, targets);
      differsFromOther = manager.SettingsDiffer(other, targets);
    });
    EXPECT_EQ(differ, c.differ);
    EXPECT_TRUE(differsFromOther);
  }
  EXPECT_EQ(StatOf(record).st_mode & 07777, 0600u);
  EXPECT_EQ(StatOf(record).st_uid, 0u);
  Logged([&](const RustDeskConfigManager& manager) {
    const SettingsTargets targets = manager.ChooseTargets();
    manager.ForgetAppliedSettings(targets);
    EXPECT_FALSE(fs::exists(record));
    EXPECT_TRUE(manager.SettingsDiffer(kShortRecord, targets));
    manager.ForgetAppliedSettings(targets);
  });
}

// A run of another user has no record: its own file alone tells.
TEST_F(ConfigManagerTest, SettingsOfARunAsAUserDifferUnlessItsOwnFileHoldsThem) {
  if (!Root()) {
    GTEST_SKIP() << "becoming another user needs root";
  }
  ::unsetenv("USER");
  const std::string answers = AsAlice([this] {
    std::string answer;
    Logged([&](const RustDeskConfigManager& manager) {
      const SettingsTargets targets = manager.ChooseTargets();
      answer += manager.SettingsDiffer(kShortRecord, targets) ? "differ " : "same ";
      manager.WriteConfig(kShortRecord, targets, {});
      answer += manager.SettingsDiffer(kShortRecord, targets) ? "differ " : "same ";
      answer += manager.SettingsDiffer(RustDeskConfig{.Host = "h:2"}, targets) ? "differ" : "same";
    });
    return answer;
  });
  EXPECT_EQ(answers, "differ same differ");
}

// The guard gets the rename of root's new copy: until it calls it, root's old copy is in place.
TEST_F(ConfigManagerTest, TheGuardOfRootsRenameSeesTheOldCopyUntilItRenames) {
  if (!Root()) {
    GTEST_SKIP() << "only a run as root writes root's copy";
  }
  fs::create_directories(RootFile().parent_path());
  WriteAll(RootFile(), "old");
  std::vector<std::string> seen;
  Logged([&](const RustDeskConfigManager& manager) {
    manager.WriteConfig(kShortRecord, manager.ChooseTargets(), [&](const std::function<void()>& rename) {
      seen.push_back(ReadAll(RootFile()));
      rename();
      seen.push_back(ReadAll(RootFile()));
    });
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"old", kShortFile}));
  EXPECT_EQ(ReadAll(PreferencesFolder("alice") / "RustDesk2.toml"), kShortFile);
  std::string failure;
  Logged([&](const RustDeskConfigManager& manager) {
    try {
      manager.WriteConfig(RustDeskConfig{.Host = "h:2"}, manager.ChooseTargets(), [](const std::function<void()>&) {});
    } catch (const std::exception& caught) {
      failure = caught.what();
    }
  });
  EXPECT_EQ(failure, "Could not write " + RootFile().string() + ": the new file was not put in place");
  EXPECT_EQ(ReadAll(RootFile()), kShortFile);
  EXPECT_EQ(Testing::FolderEntries(RootFile().parent_path().string()), std::vector<std::string>{"RustDesk2.toml"});
}

}  // namespace
}  // namespace Vantrell
