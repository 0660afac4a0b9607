#include "config/client_config_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "support/child_process.h"
#include "support/local_https_server.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;

using Testing::ReadFile;
using Testing::WriteFile;

const char* const kText = "rendezvous_server = 'h:1'\r\nnat_type = 1";
constexpr FileOwner kAlice{502, 20};

struct stat StatOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ClientConfigWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Preferences());
    previousMask_ = ::umask(022);
  }
  void TearDown() override { ::umask(previousMask_); }

  fs::path Home() const { return root_ / "Users" / "alice"; }
  fs::path Preferences() const { return Home() / "Library/Preferences/com.carriez.RustDesk"; }
  fs::path File() const { return Preferences() / "RustDesk2.toml"; }
  std::string What() const { return "Could not write " + File().string(); }

  // The failure's text, or "" when the write went through. As root the file can be given to
  // another user, as a run as root gives the user's file to the user.
  std::string Write(mode_t newFileMode = 0644) const {
    const UniqueFd home(::open(Home().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const FileOwner owner = Root() ? kAlice : FileOwner{::geteuid(), ::getegid()};
    try {
      WriteClientConfigFile(
          ClientConfigTarget{
              .home = home.Get(), .homePath = Home().string(), .owner = owner, .newFileMode = newFileMode},
          kText);
    } catch (const std::exception& caught) {
      return caught.what();
    }
    return "";
  }

  static bool Root() { return ::geteuid() == 0; }
  static uid_t Owner() { return Root() ? kAlice.uid : ::geteuid(); }

  Testing::TemporaryDirectory temporary_;
  fs::path root_ = temporary_.Path();
  mode_t previousMask_ = 0;
};

TEST_F(ClientConfigWriterTest, LinkBelowTheHomeFolderIsRefusedAndNothingIsWrittenThroughIt) {
  struct Case {
    const char* link;  // below the home folder
    bool folder;
  };
  const Case cases[] = {
      {"Library", true},
      {"Library/Preferences", true},
      {"Library/Preferences/com.carriez.RustDesk", true},
      {"Library/Preferences/com.carriez.RustDesk/RustDesk2.toml", false},
  };
  for (const Case& c : cases) {
    fs::remove_all(Home());
    fs::remove_all(root_ / "elsewhere");
    // The link points at a copy of what it stands for, so following it would succeed.
    const fs::path target = root_ / "elsewhere";
    fs::create_directories(Preferences());
    if (c.folder) {
      fs::rename(Home() / c.link, target);
      fs::create_directory_symlink(target, Home() / c.link);
    } else {
      WriteFile(target, "precious");
      fs::create_symlink(target, Home() / c.link);
    }

    EXPECT_EQ(Write(), What() + ": " + (Home() / c.link).string() + " is a symbolic link, which is not followed")
        << c.link;
    if (c.folder) {
      for (const auto& entry : fs::recursive_directory_iterator(target)) {
        EXPECT_FALSE(entry.is_regular_file()) << c.link << ": " << entry.path();
      }
    } else {
      EXPECT_EQ(ReadFile(target), "precious") << c.link;
    }
    EXPECT_TRUE(fs::is_symlink(Home() / c.link)) << c.link;
  }
}

TEST_F(ClientConfigWriterTest, FileWithAnotherHardLinkOrNotAPlainFileIsRefusedAndLeftAsItIs) {
  WriteFile(File(), "old settings");
  fs::create_hard_link(File(), root_ / "other-name");

  EXPECT_EQ(Write(), What() + ": the file has 2 hard links, so it is left as it is");
  EXPECT_EQ(ReadFile(File()), "old settings");
  EXPECT_EQ(ReadFile(root_ / "other-name"), "old settings");
  EXPECT_EQ(Entries(Preferences()), std::vector<std::string>{"RustDesk2.toml"});

  fs::remove(File());
  ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0);
  EXPECT_EQ(Write(), What() + ": not a regular file");
  EXPECT_EQ(Entries(Preferences()), std::vector<std::string>{"RustDesk2.toml"});
}

TEST_F(ClientConfigWriterTest, ExistingFileIsReplacedWholeWithItsModeAndTheAccountAsOwner) {
  const std::string old = "rendezvous_server = 'old'\n" + std::string(8192, '#');
  WriteFile(File(), old);
  ASSERT_EQ(::chmod(File().c_str(), 0640), 0);
  // An earlier run as root may have left it to root.
  const struct stat before = StatOf(File());
  // A reader that has the old file open reads it whole after the replacement.
  const UniqueFd reader(::open(File().c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(reader.IsValid());

  EXPECT_EQ(Write(), "");

  const struct stat after = StatOf(File());
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, Owner());
  EXPECT_EQ(ReadFile(File()), kText);
  std::string seen(old.size() + 1, '\0');
  EXPECT_EQ(::pread(reader.Get(), seen.data(), seen.size(), 0), static_cast<ssize_t>(old.size()));
  seen.resize(old.size());
  EXPECT_EQ(seen, old);
  EXPECT_EQ(Entries(Preferences()), std::vector<std::string>{"RustDesk2.toml"});
}

TEST_F(ClientConfigWriterTest, NewFileGetsTheAccountAsOwnerAndTheGivenMode) {
  for (const mode_t mode : {mode_t{0644}, mode_t{0600}}) {
    fs::remove(File());

    EXPECT_EQ(Write(mode), "");

    const struct stat created = StatOf(File());
    EXPECT_EQ(created.st_uid, Owner()) << mode;
    if (Root()) {
      EXPECT_EQ(created.st_gid, kAlice.gid) << mode;
    }
    EXPECT_EQ(created.st_mode & 07777, mode) << mode;
    EXPECT_EQ(ReadFile(File()), kText) << mode;
  }
}

TEST_F(ClientConfigWriterTest, MissingFoldersAreMadeForTheAccount) {
  struct Case {
    const char* missingFrom;  // below the home folder
    std::vector<std::string> made;
  };
  const Case cases[] = {
      {"Library", {"Library", "Library/Preferences", "Library/Preferences/com.carriez.RustDesk"}},
      {"Library/Preferences", {"Library/Preferences", "Library/Preferences/com.carriez.RustDesk"}},
      {"Library/Preferences/com.carriez.RustDesk", {"Library/Preferences/com.carriez.RustDesk"}},
  };
  // A mask that would narrow the folders' modes changes nothing.
  ::umask(077);
  for (const Case& c : cases) {
    fs::remove_all(Home() / "Library");
    fs::create_directories(Preferences());
    fs::remove_all(Home() / c.missingFrom);
    // What is there stays as it is.
    ASSERT_EQ(::chmod(Home().c_str(), 0750), 0);
    const struct stat home = StatOf(Home());

    EXPECT_EQ(Write(), "") << c.missingFrom;

    EXPECT_EQ(ReadFile(File()), kText) << c.missingFrom;
    for (const std::string& made : c.made) {
      const struct stat folder = StatOf(Home() / made);
      EXPECT_EQ(folder.st_mode & 07777, made.ends_with("RustDesk") ? 0755u : 0700u) << made;
      EXPECT_EQ(folder.st_uid, Owner()) << made;
      if (Root()) {
        EXPECT_EQ(folder.st_gid, kAlice.gid) << made;
      }
    }
    EXPECT_EQ(StatOf(Home()).st_mode, home.st_mode) << c.missingFrom;
    EXPECT_EQ(StatOf(Home()).st_uid, home.st_uid) << c.missingFrom;
  }
}

TEST_F(ClientConfigWriterTest, StaleTemporaryFilesOfTheAccountOrRootAreRemoved) {
  if (!Root()) {
    GTEST_SKIP() << "files of other users need root";
  }
  struct Stale {
    const char* name;
    uid_t owner;
    bool folder;
    bool removed;
  };
  const Stale stale[] = {
      {".RustDesk2.toml.vantrell-root", 0, false, true},   {".RustDesk2.toml.vantrell-alice", kAlice.uid, false, true},
      {".RustDesk2.toml.vantrell-bob", 503, false, false}, {".RustDesk2.toml.vantrell-folder", 0, true, false},
      {"RustDesk2.toml.vantrell-unlike", 0, false, false},
  };
  for (const Stale& s : stale) {
    const fs::path path = Preferences() / s.name;
    if (s.folder) {
      fs::create_directory(path);
    } else {
      WriteFile(path, "left");
    }
    ASSERT_EQ(::chown(path.c_str(), s.owner, 20), 0);
  }

  // Another run's, still being written: it holds a lock on it.
  const fs::path writing = Preferences() / ".RustDesk2.toml.vantrell-writing";
  WriteFile(writing, "being written");
  const UniqueFd lock(::open(writing.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(lock.Get(), LOCK_EX), 0);

  EXPECT_EQ(Write(), "");

  for (const Stale& s : stale) {
    EXPECT_EQ(fs::exists(Preferences() / s.name), !s.removed) << s.name;
  }
  EXPECT_EQ(ReadFile(writing), "being written");
}

TEST_F(ClientConfigWriterTest, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  // A file size limit makes the write of the new text fail as a full disk would.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit saved = limit;
  for (const bool existing : {true, false}) {
    fs::remove(File());
    if (existing) {
      WriteFile(File(), "old");
    }
    limit.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);

    const std::string failure = Write();

    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(failure, What() + ": File too large") << existing;
    EXPECT_EQ(Entries(Preferences()),
              existing ? std::vector<std::string>{"RustDesk2.toml"} : std::vector<std::string>{})
        << existing;
    if (existing) {
      EXPECT_EQ(ReadFile(File()), "old");
    }
  }
  ASSERT_EQ(::sigaction(SIGXFSZ, &previous, nullptr), 0);
}

}  // namespace
}  // namespace Vantrell
