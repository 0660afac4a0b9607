#include "system/disk_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "support/child_process.h"

namespace Vantrell {
namespace {

TEST(SyncToDisk, SyncsFilesAndFoldersAndGivesTheErrnoOfAFailure) {
  const Testing::TemporaryDirectory folder;
  const UniqueFd file(::open((folder.Path() + "/file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.IsValid());
  ASSERT_EQ(::write(file.Get(), "text", 4), 4);
  const UniqueFd opened(::open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(SyncToDisk(file.Get()), 0);
  EXPECT_EQ(SyncToDisk(opened.Get()), 0);

  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const UniqueFd reading(pipeEnds[0]);
  const UniqueFd writing(pipeEnds[1]);
  // A pipe is no file: Linux's fsync says EINVAL; on a Mac F_FULLFSYNC fails first (EBADF), and the
  // answer is that of the fsync after it.
#ifdef __APPLE__
  EXPECT_EQ(SyncToDisk(reading.Get()), ENOTSUP);
#else
  EXPECT_EQ(SyncToDisk(reading.Get()), EINVAL);
#endif
  EXPECT_EQ(SyncToDisk(-1), EBADF);
}

}  // namespace
}  // namespace Vantrell
