#include "config/rustdesk_config_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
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
#include "support/rustdesk_config_printer.h"
#include "system/executable_path.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Every case gets a folder of its own: tests run in parallel.
class ConfigManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vantrell-config-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    settingsFolder_ = root_ / "app";
    usersRoot_ = root_ / "Users";
    fs::create_directories(settingsFolder_);
    fs::create_directories(usersRoot_);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    if (const char* user = std::getenv("USER")) {
      savedUser_ = user;
    }
    ::setenv("USER", "alice", 1);
    // A run as root for nobody in particular would otherwise ask the machine's own console.
    WriteAll(root_ / "console", "");
    ::unsetenv("SUDO_USER");
  }

  void TearDown() override {
    if (savedUser_) {
      ::setenv("USER", savedUser_->c_str(), 1);
    } else {
      ::unsetenv("USER");
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path SettingsFile() const { return settingsFolder_ / "config.json"; }

  fs::path PreferencesFolder(const std::string& user) const {
    return usersRoot_ / user / "Library/Preferences/com.carriez.RustDesk";
  }

  fs::path MakePreferencesFolder(const std::string& user) const {
    const fs::path folder = PreferencesFolder(user);
    fs::create_directories(folder);
    return folder;
  }

  // Runs one step with a manager whose log goes to a file of its own, and hands back that log.
  template <typename Step>
  std::string Logged(Step step) {
    const fs::path logPath = root_ / ("log-" + std::to_string(logCount_++));
    const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    {
      LoggingFacility facility(LoggingOptions{
          .minimumLevel = LogLevel::Debug,
          .outputDescriptor = fd,
          .colours = false,
          .clock = [] { return std::chrono::system_clock::from_time_t(1741944413); },
      });
      RustDeskConfigManager manager(facility.GetLogger("Vantrell.RustDeskConfigManager"),
                                    ConfigLayout{.settingsFolder = settingsFolder_,
                                                 .usersRoot = usersRoot_.string(),
                                                 .consoleDevice = (root_ / "console").string()});
      step(manager);
      facility.ShutDown();
    }
    ::close(fd);
    return ReadAll(logPath);
  }

  // The text of WriteConfig's failure, "" when it went through.
  std::string WriteFailure(std::string* log) {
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

  RustDeskConfig GetConfig(std::string* log) {
    RustDeskConfig config;
    *log = Logged([&config](const RustDeskConfigManager& manager) { config = manager.GetConfig(); });
    return config;
  }

  fs::path root_;
  fs::path settingsFolder_;
  fs::path usersRoot_;
  std::optional<std::string> savedUser_;
  int logCount_ = 0;
};

const std::string kErrorEntry =
    "[2025-03-14 09:26:53] fail: Vantrell.RustDeskConfigManager[0]\n"
    "      Error reading optional config file\n";

RustDeskConfig Defaults() {
  return RustDeskConfig{.Host = std::string(BuildSettings::kDefaultServer) + ":21116",
                        .Key = "Ga8sZl1IuN2nUx6IeMv7QjZh1NlVu6RvGr1TmCk1Qc4=",
                        .RelayServer = std::string(BuildSettings::kDefaultServer) + ":21117"};
}

enum class Place { Nothing, Folder, File };

struct ReadingCase {
  const char* name;
  Place place;
  std::string bytes;
  // Absent: the built-in defaults.
  std::optional<RustDeskConfig> record;
  // The whole log of the call.
  std::string log;
};

void PrintTo(const ReadingCase& c, std::ostream* out) { *out << c.name; }

class SettingsFileReading : public ConfigManagerTest, public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(SettingsFileReading, GivesTheRecordOrTheDefaultsWithItsEntry) {
  const ReadingCase& c = GetParam();
  if (c.place == Place::Folder) {
    fs::create_directories(SettingsFile());
    WriteAll(SettingsFile() / "config.json", "{\"host\":\"inside\"}");
  } else if (c.place == Place::File) {
    WriteAll(SettingsFile(), c.bytes);
  }
  std::string log;
  EXPECT_EQ(GetConfig(&log), c.record.value_or(Defaults()));
  EXPECT_EQ(log, c.log);
}

const std::string kJsonError = "      Vantrell.JsonException: Invalid settings file at ";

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

TEST_F(ConfigManagerTest, SettingsFileThatCannotBeReadGivesDefaultsAndTheFailure) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string failure;
    bool needsProc = false;  // Linux's /proc; macOS has none
  };
  const std::string file = SettingsFile().string();
  const Case cases[] = {
      {"a loop of symbolic links", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
       "Vantrell.SystemException: Could not read " + file + ": Too many levels of symbolic links"},
      // Reading a process's own memory at address 0 fails with an I/O error, even for root.
      {"a read error", [](const fs::path& p) { fs::create_symlink("/proc/self/mem", p); },
       "Vantrell.SystemException: Could not read " + file + ": Input/output error", true},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "Vantrell.IOException: Could not read " + file + ": not a regular file"},
  };
  for (const Case& c : cases) {
    if (c.needsProc && !fs::exists("/proc/self/mem")) {
      continue;
    }
    c.make(SettingsFile());
    std::string log;
    EXPECT_EQ(GetConfig(&log), Defaults()) << c.name;
    EXPECT_EQ(log, kErrorEntry + "      " + c.failure + "\n") << c.name;
    fs::remove(SettingsFile());
  }
}

// The release member is read on its own, before the installation: a file that is not valid says
// nothing there (the configuration step reports it), a member that is not valid one Warning.
TEST_F(ConfigManagerTest, TheReleaseMemberIsReadWithOneWarningWhenNotValid) {
  const std::string digest(64, 'a');
  struct Case {
    std::string text;
    std::optional<ReleaseSetting> release;
    std::string log;
  };
  const Case cases[] = {
      {R"({"release":{"version":"1.4.6","sha256-aarch64":")" + digest + R"(","sha256-x86_64":")" + digest + "\"}}",
       ReleaseSetting{"1.4.6", digest, digest}, ""},
      {R"({"release":{"version":"1.4.6"}})", std::nullopt,
       "[2025-03-14 09:26:53] warn: Vantrell.RustDeskConfigManager[0]\n"
       "      The \"release\" member of " +
           SettingsFile().string() +
           " is not valid, so the built-in release is installed: \"release\" lacks \"sha256-aarch64\" and "
           "\"sha256-x86_64\": it needs \"version\", \"sha256-aarch64\" and \"sha256-x86_64\", all three\n"},
      {R"({"release":{"version":"1.4.6"},})", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    WriteAll(SettingsFile(), c.text);
    std::optional<ReleaseSetting> release;
    EXPECT_EQ(Logged([&](const RustDeskConfigManager& manager) { release = manager.GetRelease(); }), c.log) << c.text;
    EXPECT_EQ(release, c.release) << c.text;
  }
  fs::remove(SettingsFile());
  EXPECT_EQ(Logged([](const RustDeskConfigManager& manager) { EXPECT_EQ(manager.GetRelease(), std::nullopt); }), "");
}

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

TEST_F(ConfigManagerTest, DanglingSymbolicLinkCountsAsNoFile) {
  fs::create_symlink("missing.json", SettingsFile());
  std::string log;
  EXPECT_EQ(GetConfig(&log), Defaults());
  EXPECT_EQ(log, "");
}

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
  const fs::path file = MakePreferencesFolder("alice") / "RustDesk2.toml";
  Logged([](const RustDeskConfigManager& manager) { manager.WriteConfig(manager.GetConfig()); });
  EXPECT_EQ(ReadAll(file), c.file);
}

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

const std::string kShortFile = ExpectedClientConfig("'h:1'", "'k'", "'r:2'");

const RustDeskConfig kShortRecord{.Host = "h:1", .Key = "k", .RelayServer = "r:2", .API = "unused"};

TEST_F(ConfigManagerTest, WritingLogsTheFileUpdated) {
  const fs::path file = MakePreferencesFolder("alice") / "RustDesk2.toml";
  const std::string log = Logged([](const RustDeskConfigManager& manager) { manager.WriteConfig(kShortRecord); });
  EXPECT_EQ(log,
            "[2025-03-14 09:26:53] info: Vantrell.RustDeskConfigManager[0]\n"
            "      Config file " +
                file.string() + " updated!\n");
  EXPECT_EQ(ReadAll(file), kShortFile);
}

TEST_F(ConfigManagerTest, ExistingFileIsEmptiedAndRewrittenInPlace) {
  const fs::path file = MakePreferencesFolder("alice") / "RustDesk2.toml";
  WriteAll(file, "rendezvous_server = 'old'\nother = 'kept?'\n" + std::string(4096, '#'));
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  Logged([](const RustDeskConfigManager& manager) { manager.WriteConfig(kShortRecord); });
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadAll(file), kShortFile);
}

TEST_F(ConfigManagerTest, UserUnsetOrEmptyWritesBelowTheUsersRoot) {
  const fs::path file = MakePreferencesFolder("") / "RustDesk2.toml";
  ASSERT_EQ(file, usersRoot_ / "Library/Preferences/com.carriez.RustDesk/RustDesk2.toml");
  for (const bool unset : {true, false}) {
    fs::remove(file);
    if (unset) {
      ::unsetenv("USER");
    } else {
      ::setenv("USER", "", 1);
    }
    const std::string log = Logged([](const RustDeskConfigManager& manager) { manager.WriteConfig(kShortRecord); });
    EXPECT_EQ(ReadAll(file), kShortFile) << "unset " << unset;
    EXPECT_EQ(log,
              "[2025-03-14 09:26:53] info: Vantrell.RustDeskConfigManager[0]\n"
              "      Config file " +
                  file.string() + " updated!\n");
  }
}

TEST_F(ConfigManagerTest, UserIsReadAtTheMomentOfWriting) {
  const fs::path bobFile = MakePreferencesFolder("bob") / "RustDesk2.toml";
  MakePreferencesFolder("alice");
  Logged([](const RustDeskConfigManager& manager) {
    ::setenv("USER", "bob", 1);
    manager.WriteConfig(kShortRecord);
  });
  EXPECT_EQ(ReadAll(bobFile), kShortFile);
  EXPECT_FALSE(fs::exists(PreferencesFolder("alice") / "RustDesk2.toml"));
}

TEST_F(ConfigManagerTest, MissingFolderFailsToTheCallerAndIsNotCreated) {
  struct Case {
    const char* name;
    std::optional<std::string> user;
    fs::path folder;
  };
  fs::create_directories(usersRoot_ / "carol/Library/Preferences");
  const Case cases[] = {
      {"a user without a preferences folder", "carol", PreferencesFolder("carol")},
      {"a user without a home folder", "dave", PreferencesFolder("dave")},
      {"USER unset", std::nullopt, PreferencesFolder("")},
  };
  for (const Case& c : cases) {
    if (c.user) {
      ::setenv("USER", c.user->c_str(), 1);
    } else {
      ::unsetenv("USER");
    }
    std::string failure;
    const std::string log = Logged([&failure](const RustDeskConfigManager& manager) {
      try {
        manager.WriteConfig(kShortRecord);
      } catch (const std::system_error& caught) {
        failure = caught.what();
      }
    });
    EXPECT_EQ(failure, "Could not write " + (c.folder / "RustDesk2.toml").string() + ": No such file or directory")
        << c.name;
    EXPECT_EQ(log, "") << c.name;
    EXPECT_FALSE(fs::exists(c.folder)) << c.name;
  }
}

TEST_F(ConfigManagerTest, SymbolicLinkInTheFilesPlaceIsRefusedNotFollowed) {
  const fs::path file = MakePreferencesFolder("alice") / "RustDesk2.toml";
  const fs::path target = root_ / "elsewhere";
  WriteAll(target, "precious");
  fs::create_symlink(target, file);
  std::string failure;
  const std::string log = Logged([&failure](const RustDeskConfigManager& manager) {
    try {
      manager.WriteConfig(kShortRecord);
    } catch (const std::exception& caught) {
      failure = caught.what();
    }
  });
  EXPECT_EQ(failure,
            "Could not write " + file.string() + ": " + file.string() + " is a symbolic link, which is not followed");
  EXPECT_EQ(log, "");
  EXPECT_EQ(ReadAll(target), "precious");
}

TEST_F(ConfigManagerTest, NonRegularFileInTheFilesPlaceIsRefused) {
  const fs::path file = MakePreferencesFolder("alice") / "RustDesk2.toml";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string failure;
  const std::string log = Logged([&failure](const RustDeskConfigManager& manager) {
    try {
      manager.WriteConfig(kShortRecord);
    } catch (const std::exception& caught) {
      failure = caught.what();
    }
  });
  ::close(reader);
  EXPECT_EQ(failure, "Could not write " + file.string() + ": not a regular file");
  EXPECT_EQ(log, "");
}

TEST_F(ConfigManagerTest, UserThatIsNotAnAccountNameIsRefused) {
  // Each would lead the path out of the users' root or onto the root itself.
  fs::create_directories(root_ / "Library/Preferences/com.carriez.RustDesk");
  fs::create_directories(usersRoot_ / "Library/Preferences/com.carriez.RustDesk");
  for (const char* user : {"..", ".", "../alice", "a/b", "/"}) {
    ::setenv("USER", user, 1);
    std::string log;
    const std::string failure = WriteFailure(&log);
    EXPECT_EQ(failure, "USER '" + std::string(user) + "' is not an account name");
    EXPECT_EQ(log, "") << user;
  }
  EXPECT_TRUE(fs::is_empty(root_ / "Library/Preferences/com.carriez.RustDesk"));
  EXPECT_TRUE(fs::is_empty(usersRoot_ / "Library/Preferences/com.carriez.RustDesk"));
}

}  // namespace
}  // namespace Vantrell
