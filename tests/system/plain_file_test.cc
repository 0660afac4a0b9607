#include "system/plain_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/unique_fd.h"
#include "support/child_process.h"
#include "support/local_https_server.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;

TEST(PlainFile, OnlyARegularFileWithinTheLimitIsRead) {
  Testing::TemporaryDirectory folder;
  const std::string path = folder.Path();
  Testing::WriteFile(path + "/plain", "abc", 0640);
  Testing::WriteFile(path + "/large", std::string(11, 'x'));
  fs::create_symlink(path + "/plain", path + "/link");
  fs::create_directory(path + "/folder");
  ASSERT_EQ(::mkfifo((path + "/fifo").c_str(), 0666), 0);
  const UniqueFd descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(descriptor.IsValid());

  const std::optional<PlainFile> plain = ReadPlainFile(descriptor.Get(), "plain", 10);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->bytes, "abc");
  EXPECT_EQ(plain->mode, 0640u);
  EXPECT_EQ(plain->links, 1u);
  EXPECT_EQ(plain->owner, ::geteuid());
  for (const char* name : {"large", "link", "folder", "fifo", "missing"}) {
    EXPECT_FALSE(ReadPlainFile(descriptor.Get(), name, 10)) << name;
  }
}

}  // namespace
}  // namespace Vantrell
