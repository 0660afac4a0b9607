#include "install/verified_download.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "logging/logging.h"
#include "support/failure_of.h"
#include "support/https_fixture.h"
#include "support/local_https_server.h"
#include "support/rustdesk_release_names.h"
#include "system/http_client.h"
#include "system/staged_file.h"

namespace Vantrell {
namespace {

using ::testing::ElementsAre;
using Testing::FailureOf;
using Testing::FolderEntries;
using Testing::kImage;
using Testing::kImageSha256;
using Testing::ReadFile;
using Testing::TemporaryDirectory;
using Testing::WriteFile;

constexpr std::uint64_t kMebibyte = 1024 * 1024;

class BoundedDownload : public ::testing::Test {
 protected:
  static constexpr const char* kRoutes = R"({
    "/endless": {"endless": true},
    "/huge": {"endless": true, "length": 3000000000},
    "/escape": {"status": 502, "reason": "Bad \u001b]0;owned\u0007\u001b[2J Gate\u00c3\u00a9way\u009b31m\u00c2\u009b1m\u007f"}
  })";

  BoundedDownload() { https_.ServeImage(); }

  HttpClient Client(std::uint64_t maxBodyBytes) {
    return HttpClient(HttpClientSettings{https_.server.CaFile(), std::chrono::seconds(20), maxBodyBytes});
  }

  Testing::HttpsFixture https_{kRoutes};
};

// Whatever the bound stops, the earlier image stays and no private file is left beside it.
TEST_F(BoundedDownload, ABodyPastTheBoundIsStoppedAndLeavesTheEarlierImage) {
  struct Case {
    std::string path;
    std::uint64_t bound;
    std::string failure;
  };
  const Case cases[] = {
      {"/huge", kMebibyte,
       "Vantrell.HttpRequestException: The response announces 3000000000 bytes, more than the limit of 1048576 "
       "bytes."},
      {"/endless", kMebibyte,
       "Vantrell.HttpRequestException: The response brought more than the limit of 1048576 bytes and was cut off."},
      {"/image.dmg", 30,
       "Vantrell.HttpRequestException: The response announces 31 bytes, more than the limit of 30 bytes."},
  };
  for (const Case& c : cases) {
    WriteFile(https_.ImagePath(), "earlier image");
    HttpClient client = Client(c.bound);
    EXPECT_EQ(FailureOf([&] { DownloadVerified(client, https_.Url(c.path), https_.ImagePath(), kImageSha256); }),
              c.failure)
        << c.path;
    EXPECT_EQ(ReadFile(https_.ImagePath()), "earlier image") << c.path;
    EXPECT_THAT(FolderEntries(https_.downloads.Path()), ElementsAre(Testing::RustDeskImageName())) << c.path;
  }
}

TEST_F(BoundedDownload, AnAnnouncedLengthPastTheBoundIsRefusedBeforeAnyBody) {
  HttpClient client = Client(kMebibyte);
  std::uint64_t received = 0;
  FailureOf([&] {
    client.Get(https_.Url("/huge"),
               DownloadReceiver{.body = [&](std::span<const char> bytes) { received += bytes.size(); }});
  });
  EXPECT_EQ(received, 0u);
}

TEST_F(BoundedDownload, ABodyWithoutLengthReachesTheSinkUpToTheBoundOnly) {
  HttpClient client = Client(kMebibyte);
  std::uint64_t received = 0;
  FailureOf([&] {
    client.Get(https_.Url("/endless"),
               DownloadReceiver{.body = [&](std::span<const char> bytes) { received += bytes.size(); }});
  });
  EXPECT_LE(received, kMebibyte);
  EXPECT_GT(received, 0u);
}

TEST_F(BoundedDownload, ABodyOfExactlyTheBoundIsDownloaded) {
  HttpClient client = Client(31);
  DownloadVerified(client, https_.Url("/image.dmg"), https_.ImagePath(), kImageSha256);
  EXPECT_EQ(ReadFile(https_.ImagePath()), kImage);
}

// The reason phrase reaches the administrator's terminal through the log: no control character
// of the server's may arrive there.
TEST_F(BoundedDownload, ControlCharactersOfTheReasonPhraseBecomeReplacementCharacters) {
  HttpClient client = Client(kMebibyte);
  EXPECT_EQ(FailureOf([&] { DownloadVerified(client, https_.Url("/escape"), https_.ImagePath(), kImageSha256); }),
            "Vantrell.HttpRequestException: Response status code does not indicate success: 502 (Bad "
            "\xEF\xBF\xBD]0;owned\xEF\xBF\xBD\xEF\xBF\xBD[2J Gate\xC3\xA9way\xEF\xBF\xBD"
            "31m\xEF\xBF\xBD"
            "1m\xEF\xBF\xBD).");
}

// Mebibytes to the nearest tenth, the percentage rounded down, and no size where none is known.
TEST(DownloadProgressEntries, GiveMebibytesWithOneDecimal) {
  const DownloadProgress progresses[] = {
      {0, 25 * kMebibyte},
      {52428, 25 * kMebibyte},
      {52429, 25 * kMebibyte},
      {kMebibyte, 3 * kMebibyte},
      {25 * kMebibyte, 25 * kMebibyte},
      {1536 * kMebibyte, std::nullopt},
      {10, 0},
  };
  TemporaryDirectory folder;
  const std::string logPath = folder.Path() + "/log";
  const int descriptor = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(descriptor, 0);
  LoggingFacility logging(LoggingOptions{LogLevel::Debug, descriptor, false, [] {
                                           return std::chrono::sys_days(std::chrono::year(2025) / 3 / 14) +
                                                  std::chrono::hours(9) + std::chrono::minutes(26);
                                         }});
  const Logger logger = logging.GetLogger("Vantrell.RustDeskInstallationManager");
  for (const DownloadProgress& progress : progresses) {
    LogDownloadProgress(logger, progress);
  }
  logging.ShutDown();
  close(descriptor);
  EXPECT_EQ(ReadFile(logPath),
            "[2025-03-14 09:26:00] info: Vantrell.RustDeskInstallationManager[0]\n"
            "      Downloaded 0.0 of 25.0 MiB (0%)\n"
            "[2025-03-14 09:26:00] info: Vantrell.RustDeskInstallationManager[0]\n"
            "      Downloaded 0.0 of 25.0 MiB (0%)\n"
            "[2025-03-14 09:26:00] info: Vantrell.RustDeskInstallationManager[0]\n"
            "      Downloaded 0.1 of 25.0 MiB (0%)\n"
            "[2025-03-14 09:26:00] info: Vantrell.RustDeskInstallationManager[0]\n"
            "      Downloaded 1.0 of 3.0 MiB (33%)\n"
            "[2025-03-14 09:26:00] info: Vantrell.RustDeskInstallationManager[0]\n"
            "      Downloaded 25.0 of 25.0 MiB (100%)\n"
            "[2025-03-14 09:26:00] info: Vantrell.RustDeskInstallationManager[0]\n"
            "      Downloaded 1536.0 MiB\n"
            "[2025-03-14 09:26:00] info: Vantrell.RustDeskInstallationManager[0]\n"
            "      Downloaded 0.0 MiB\n");
}

// Names as an interrupted download leaves them beside the image, and names it never makes.
TEST(StagedFileLeftovers, OnlyThisUsersPrivateFilesAreRemoved) {
  TemporaryDirectory folder;
  const std::string image = Testing::RustDeskImageName();
  const std::string target = folder.Path() + "/" + image;
  WriteFile(target, "earlier image");
  // A leftover is the image name, a dot and exactly six letters or digits.
  for (const std::string& name : {image + ".Ab12Cd", image + ".zzzzzz"}) {
    WriteFile(folder.Path() + "/" + name, "half an image");
  }
  // Each name misses that pattern in one way: three, five or seven characters, a hyphen, no dot,
  // or the image name of another architecture.
  const std::string kept[] = {image + ".old",    image + ".Ab12C",  image + ".Ab12Cde",
                              image + ".Ab-2Cd", image + "xAb12Cd", Testing::RustDeskImageName("x86_64") + ".Ab12Cd"};
  for (const std::string& name : kept) {
    WriteFile(folder.Path() + "/" + name, "someone's");
  }
  WriteFile(folder.Path() + "/victim", "precious");
  // Link00 and Folder fit the name pattern, so only their file type can spare them. The victim's
  // content is read afterwards to show that the link was not followed either.
  std::filesystem::create_symlink(folder.Path() + "/victim", folder.Path() + "/" + image + ".Link00");
  std::filesystem::create_directory(folder.Path() + "/" + image + ".Folder");
  // Giving a file to another user takes root, so the ownership case is only set up then.
  const bool asRoot = geteuid() == 0;
  if (asRoot) {
    WriteFile(folder.Path() + "/" + image + ".Other1", "another user's");
    ASSERT_EQ(chown((folder.Path() + "/" + image + ".Other1").c_str(), 65534, 65534), 0);
  }

  StagedFile::RemoveLeftovers(target);

  // Compared as an ordered list in byte order, where the hyphen sorts before digits and capitals
  // before small letters.
  std::vector<std::string> expected = {image,
                                       image + ".Ab-2Cd",
                                       image + ".Ab12C",
                                       image + ".Ab12Cde",
                                       image + ".Folder",
                                       image + ".Link00",
                                       image + ".old",
                                       image + "xAb12Cd",
                                       Testing::RustDeskImageName("x86_64") + ".Ab12Cd",
                                       "victim"};
  if (asRoot) {
    // Index 6 is the place of .old, so .Other1 lands between .Link00 and .old and the order holds.
    expected.insert(expected.begin() + 6, image + ".Other1");
  }
  EXPECT_EQ(FolderEntries(folder.Path()), expected);
  EXPECT_EQ(ReadFile(folder.Path() + "/victim"), "precious");
  EXPECT_EQ(ReadFile(target), "earlier image");
}

TEST_F(BoundedDownload, ANewDownloadFirstRemovesTheLeftoversOfAnInterruptedOne) {
  WriteFile(https_.ImagePath() + ".q7Wx3Z", "half an image");
  HttpClient client = Client(kMebibyte);
  DownloadVerified(client, https_.Url("/image.dmg"), https_.ImagePath(), kImageSha256);
  EXPECT_THAT(FolderEntries(https_.downloads.Path()), ElementsAre(Testing::RustDeskImageName()));
}

}  // namespace
}  // namespace Vantrell
