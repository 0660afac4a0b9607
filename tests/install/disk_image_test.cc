#include "install/disk_image.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/local_https_server.h"

namespace Vantrell {
namespace {

TEST(DiskImage, TheWholeDiskIsTheFirstDeviceThatAttachPrinted) {
  struct Case {
    std::string output;
    std::optional<std::string> disk;
  };
  const Case cases[] = {
      {"/dev/disk4          \tGUID_partition_scheme          \t\n"
       "/dev/disk4s1        \tApple_HFS                      \t/tmp/vantrell-a1B2c3/RustDesk\n",
       "/dev/disk4"},
      {"/dev/disk12s1\tApple_HFS\t/Volumes/RustDesk\n", "/dev/disk12"},
      {"checksumming...\n/dev/disk5\tGUID_partition_scheme\t\n", "/dev/disk5"},
      {"/dev/disk5", "/dev/disk5"},
      {"", std::nullopt},
      {"/dev/disk\tApple_HFS\n", std::nullopt},
      {"/dev/diskette0\tx\n", std::nullopt},
      {" /dev/disk4\tx\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WholeDiskOf(c.output), c.disk) << c.output;
  }
}

TEST(DiskImage, InfoShowsADiskOnlyUnderItsOwnImage) {
  const std::string info =
      "framework       : 671.140.2\n"
      "================================================\n"
      "image-path      : /Users/alice/Other.dmg\n"
      "/dev/disk4          \tGUID_partition_scheme          \t\n"
      "================================================\n"
      "image-path      : /tmp/vantrell-a1B2c3/rustdesk-1.2.7-aarch64.dmg\n"
      "writeable       : FALSE\n"
      "/dev/disk5          \tGUID_partition_scheme          \t\n"
      "/dev/disk5s1        \tApple_HFS                      \t\n";
  const std::string image = "/tmp/vantrell-a1B2c3/rustdesk-1.2.7-aarch64.dmg";
  EXPECT_TRUE(InfoShowsDiskOfImage(info, image, "/dev/disk5"));
  EXPECT_FALSE(InfoShowsDiskOfImage(info, image, "/dev/disk4"));
  EXPECT_FALSE(InfoShowsDiskOfImage(info, "/tmp/vantrell-d4E5f6/rustdesk-1.2.7-aarch64.dmg", "/dev/disk5"));
  EXPECT_FALSE(InfoShowsDiskOfImage("", image, "/dev/disk5"));
}

TEST(DiskImage, TheNoteOfTheDiskIsReadBackAndAnythingElseIsNone) {
  Testing::TemporaryDirectory folder;
  EXPECT_EQ(RememberedDisk(folder.Path()), std::nullopt);
  RememberDisk(folder.Path(), "/dev/disk4");
  EXPECT_EQ(RememberedDisk(folder.Path()), "/dev/disk4");
  Testing::WriteFile(folder.Path() + "/disk", "/dev/disk4s1");
  EXPECT_EQ(RememberedDisk(folder.Path()), std::nullopt);
}

}  // namespace
}  // namespace Vantrell
