#include "config/client_config_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "support/local_https_server.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;

using Testing::ReadFile;
using Testing::WriteFile;

const char* const kText = "rendezvous_server = 'h:1'\r\nnat_type = 1";

struct stat StatOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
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

  // The failure's text, or "" when the write went through.
  std::string Write(CreatedFileOwner owner = CreatedFileOwner::Process, const fs::path& home = {}) const {
    try {
      WriteClientConfigFile((home.empty() ? Home() : home).string(), "SHOWN", kText, owner);
    } catch (const std::exception& caught) {
      return caught.what();
    }
    return "";
  }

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

    EXPECT_EQ(Write(),
              "Could not write SHOWN: " + (Home() / c.link).string() + " is a symbolic link, which is not followed")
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

TEST_F(ClientConfigWriterTest, LinkedUsersRootAndHomeFolderAreFollowed) {
  fs::create_directory_symlink(root_ / "Users", root_ / "LinkedUsers");
  fs::create_directory_symlink(Home(), root_ / "LinkedUsers" / "relocated");

  EXPECT_EQ(Write(CreatedFileOwner::Process, root_ / "LinkedUsers" / "relocated"), "");
  EXPECT_EQ(ReadFile(File()), kText);
}

TEST_F(ClientConfigWriterTest, FileWithAnotherHardLinkIsRefusedAndLeftAsItIs) {
  WriteFile(File(), "old settings");
  fs::create_hard_link(File(), root_ / "other-name");

  EXPECT_EQ(Write(), "Could not write SHOWN: the file has 2 hard links, so it is left as it is");
  EXPECT_EQ(ReadFile(File()), "old settings");
  EXPECT_EQ(ReadFile(root_ / "other-name"), "old settings");
}

TEST_F(ClientConfigWriterTest, ExistingFileKeepsItsInodeModeAndOwner) {
  WriteFile(File(), "rendezvous_server = 'old'\n" + std::string(8192, '#'));
  ASSERT_EQ(::chmod(File().c_str(), 0640), 0);
  // As root the file can belong to someone else, as a user's own file does when root rewrites it.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(File().c_str(), 501, 20), 0);
  }
  const struct stat before = StatOf(File());

  EXPECT_EQ(Write(CreatedFileOwner::Folder), "");

  const struct stat after = StatOf(File());
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, root ? 501u : ::geteuid());
  EXPECT_EQ(after.st_gid, root ? 20u : before.st_gid);
  EXPECT_EQ(ReadFile(File()), kText);
}

TEST_F(ClientConfigWriterTest, CreatedFileBelongsToTheProcessOrToTheFoldersOwner) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  ASSERT_EQ(::chown(Preferences().c_str(), 501, 20), 0);
  for (const CreatedFileOwner owner : {CreatedFileOwner::Process, CreatedFileOwner::Folder}) {
    fs::remove(File());

    EXPECT_EQ(Write(owner), "");

    const struct stat created = StatOf(File());
    const bool folders = owner == CreatedFileOwner::Folder;
    EXPECT_EQ(created.st_uid, folders ? 501u : 0u) << folders;
    EXPECT_EQ(created.st_gid, folders ? 20u : ::getegid()) << folders;
    EXPECT_EQ(created.st_mode & 07777, 0644u) << folders;
    EXPECT_EQ(ReadFile(File()), kText) << folders;
  }
}

TEST_F(ClientConfigWriterTest, MissingFolderIsNotCreated) {
  fs::remove_all(Home() / "Library/Preferences");

  EXPECT_EQ(Write(), "Could not write SHOWN: No such file or directory");
  EXPECT_FALSE(fs::exists(Home() / "Library/Preferences"));
}

}  // namespace
}  // namespace Vantrell
