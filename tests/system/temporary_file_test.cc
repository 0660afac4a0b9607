#include "system/temporary_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/folder_names.h"
#include "support/child_process.h"
#include "support/failure_of.h"

namespace Vantrell {
namespace {

using Create = TemporaryFile (*)(int, std::string_view, const std::string&);

struct Way {
  const char* name;
  Create create;
};
const Way kWays[] = {{"locked from its creation", CreateLockedTemporary}, {"locked after", CreateThenLock}};

constexpr std::string_view kPrefix = ".settings.vantrell-";

TEST(TemporaryFile, IsANewPrivateFileUnderAFreshNameThatNoOtherProcessCanLock) {
  for (const Way& way : kWays) {
    const Testing::TemporaryDirectory temporary;
    const UniqueFd folder(::open(temporary.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    TemporaryFile file = way.create(folder.Get(), kPrefix, "Could not write");

    const std::vector<std::string> names = FolderNames(folder.Get(), temporary.Path());
    ASSERT_EQ(names, std::vector<std::string>{file.name}) << way.name;
    ASSERT_EQ(file.name.size(), kPrefix.size() + 12) << way.name;
    EXPECT_TRUE(file.name.starts_with(kPrefix)) << way.name;
    EXPECT_EQ(
        file.name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", kPrefix.size()),
        std::string::npos)
        << way.name;
    struct stat status {};
    ASSERT_EQ(::fstat(file.descriptor.Get(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode)) << way.name;
    EXPECT_EQ(status.st_mode & 07777, 0600u) << way.name;
    EXPECT_EQ(status.st_uid, ::geteuid()) << way.name;
    EXPECT_EQ(status.st_size, 0) << way.name;
    EXPECT_EQ(status.st_nlink, 1u) << way.name;
    EXPECT_EQ(::write(file.descriptor.Get(), "text", 4), 4) << way.name;

    // What another run's clean-up of leftovers tries.
    const UniqueFd other(::openat(folder.Get(), file.name.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(other.IsValid()) << way.name;
    EXPECT_EQ(::flock(other.Get(), LOCK_EX | LOCK_NB), -1) << way.name;
    EXPECT_EQ(errno, EWOULDBLOCK) << way.name;
    file.descriptor.Reset();
    EXPECT_EQ(::flock(other.Get(), LOCK_EX | LOCK_NB), 0) << way.name;
  }
}

TEST(TemporaryFile, FailsWithTheSystemsReason) {
  for (const Way& way : kWays) {
    const Testing::TemporaryDirectory temporary;
    const std::string path = temporary.WriteFile("file", "");
    const UniqueFd notAFolder(::open(path.c_str(), O_RDONLY | O_CLOEXEC));

    EXPECT_EQ(Testing::FailureOf([&] { way.create(notAFolder.Get(), kPrefix, "Could not write " + path); }),
              "Vantrell.SystemException: Could not write " + path + ": Not a directory")
        << way.name;
  }
}

}  // namespace
}  // namespace Vantrell
