#include "system/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "install/verified_download.h"
#include "support/failure_of.h"
#include "support/local_https_server.h"
#include "support/rustdesk_release_names.h"
#include "support/signal_when.h"
#include "system/stop_request.h"

namespace Vantrell {
namespace {

using ::testing::ElementsAre;
using Testing::FailureOf;
using Testing::FolderEntries;
using ::testing::HasSubstr;
using Testing::LocalHttpsServer;
using Testing::ReadFile;
using Testing::TemporaryDirectory;
using Testing::WriteFile;

constexpr const char* kImage = "Vantrell test disk image 1.2.7\n";
constexpr const char* kImageSha256 = "bc4366af116b73203b448043ce4e63502e9e1647505282a1bb2fda87ebcd8a84";

class HttpDownload : public ::testing::Test {
 protected:
  static constexpr const char* kRoutes = R"({
    "/missing": {"status": 404},
    "/broken": {"status": 500, "reason": "Broken"},
    "/server-error": {"status": 500},
    "/unknown": {"status": 599},
    "/loop": {"redirect": "/loop"},
    "/hop": {"redirect": "/image.dmg"},
    "/plain-http": {"redirect": "http://127.0.0.1:9/image.dmg"},
    "/stall": {"file": "image.dmg", "stall": 30},
    "/short": {"file": "image.dmg", "truncate": 10}
  })";

  HttpDownload() {
    WriteFile(served_.Path() + "/image.dmg", kImage);
    WriteFile(served_.Path() + "/empty.dmg", "");
  }

  HttpClient Client(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return HttpClient(HttpClientSettings{server_.CaFile(), timeout});
  }

  std::string Url(const std::string& path) const { return server_.BaseUrl() + path; }
  std::string ImagePath() const { return folder_.Path() + "/" + Testing::RustDeskImageName(); }

  TemporaryDirectory served_;
  TemporaryDirectory folder_;
  LocalHttpsServer server_{served_.Path(), kRoutes};
};

TEST_F(HttpDownload, WritesAVerifiedImageUnderItsNameWithPrivateMode) {
  HttpClient client = Client();
  DownloadVerified(client, Url("/image.dmg"), ImagePath(), kImageSha256);
  EXPECT_EQ(ReadFile(ImagePath()), kImage);
  struct stat status {};
  ASSERT_EQ(lstat(ImagePath().c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_THAT(FolderEntries(folder_.Path()), ElementsAre(Testing::RustDeskImageName()));
}

TEST_F(HttpDownload, DigestIsComparedWithoutRegardToCaseAndRedirectsAreFollowed) {
  HttpClient client = Client();
  std::string upper = kImageSha256;
  for (char& letter : upper) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  }
  DownloadVerified(client, Url("/hop"), ImagePath(), upper);
  EXPECT_EQ(ReadFile(ImagePath()), kImage);
}

TEST_F(HttpDownload, SendsNoHeaderButHost) {
  HttpClient client = Client();
  DownloadVerified(client, Url("/image.dmg"), ImagePath(), kImageSha256);
  EXPECT_THAT(server_.RequestLog(),
              ElementsAre(R"({"method": "GET", "path": "/image.dmg", "headers": [["Host", "127.0.0.1:)" +
                          std::to_string(server_.Port()) + R"("]]})"));
}

TEST_F(HttpDownload, AnEmptyBodyWithTheRightDigestMakesAnEmptyImage) {
  HttpClient client = Client();
  DownloadVerified(client, Url("/empty.dmg"), ImagePath(),
                   "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ReadFile(ImagePath()), "");
}

// Every failure leaves the earlier image as it was and no private file behind.
TEST_F(HttpDownload, FailuresLeaveTheEarlierImageUntouched) {
  const std::string refused = "https://127.0.0.1:1/image.dmg";
  struct Case {
    std::string url;
    std::string digest;
    std::string failure;
  };
  const std::string mismatch = "0000000000000000000000000000000000000000000000000000000000000000";
  const Case cases[] = {
      {Url("/missing"), kImageSha256,
       "Vantrell.HttpRequestException: Response status code does not indicate success: 404 (Not Found)."},
      {Url("/broken"), kImageSha256,
       "Vantrell.HttpRequestException: Response status code does not indicate success: 500 (Broken)."},
      {Url("/server-error"), kImageSha256,
       "Vantrell.HttpRequestException: Response status code does not indicate success: 500 (Internal Server "
       "Error)."},
      {Url("/loop"), kImageSha256,
       "Vantrell.HttpRequestException: Number of redirects hit maximum amount: Maximum (50) redirects followed"},
      {Url("/plain-http"), kImageSha256,
       "Vantrell.HttpRequestException: Unsupported protocol: Protocol \"http\" not supported or disabled in "
       "libcurl"},
      {Url("/short"), kImageSha256,
       "Vantrell.HttpRequestException: Transferred a partial file: transfer closed with 21 bytes remaining to read"},
      {Url("/image.dmg"), mismatch,
       "Vantrell.VantrellException: The SHA-256 digest of the download from " + Url("/image.dmg") + " is " +
           kImageSha256 + ", but " + mismatch + " was expected"},
  };
  HttpClient client = Client();
  for (const Case& c : cases) {
    WriteFile(ImagePath(), "earlier image");
    EXPECT_EQ(FailureOf([&] { DownloadVerified(client, c.url, ImagePath(), c.digest); }), c.failure) << c.url;
    EXPECT_EQ(ReadFile(ImagePath()), "earlier image") << c.url;
    EXPECT_THAT(FolderEntries(folder_.Path()), ElementsAre(Testing::RustDeskImageName())) << c.url;
  }
  EXPECT_THAT(FailureOf([&] { DownloadVerified(client, refused, ImagePath(), kImageSha256); }),
              HasSubstr("Vantrell.HttpRequestException: Couldn't connect to server"));
}

TEST_F(HttpDownload, AnEndlessRedirectChainStopsAfterFiftyRedirects) {
  HttpClient client = Client();
  FailureOf([&] { DownloadVerified(client, Url("/loop"), ImagePath(), kImageSha256); });
  EXPECT_EQ(server_.RequestLog().size(), 51u);
}

TEST_F(HttpDownload, AStalledBodyEndsAtTheRequestLimit) {
  HttpClient client = Client(std::chrono::milliseconds(1500));
  EXPECT_EQ(FailureOf([&] { DownloadVerified(client, Url("/stall"), ImagePath(), kImageSha256); }),
            "Vantrell.HttpRequestException: The request was cancelled after its configured time-out of 1.5 "
            "seconds.");
  EXPECT_TRUE(FolderEntries(folder_.Path()).empty());
}

// A stalled body would end at the 20-second limit; the stop ends it first, and nothing is left.
TEST_F(HttpDownload, AStopEndsTheDownloadAndLeavesNothing) {
  const StopSignals stopSignals;
  HttpClient client = Client();
  std::string failure;
  {
    const Testing::SignalWhen signal(SIGTERM, [this] { return !server_.RequestLog().empty(); });
    failure = FailureOf([&] { DownloadVerified(client, Url("/stall"), ImagePath(), kImageSha256); });
  }
  EXPECT_EQ(failure, "Vantrell.OperationCanceledException: The run was stopped by SIGTERM.");
  EXPECT_TRUE(FolderEntries(folder_.Path()).empty());
}

TEST_F(HttpDownload, AnUntrustedCertificateIsRefused) {
  TemporaryDirectory otherCa;
  ASSERT_EQ(std::system(("bash " VANTRELL_SOURCE_DIR "/tests/support/make_test_ca.sh " + otherCa.Path()).c_str()), 0);
  HttpClient client(HttpClientSettings{otherCa.Path() + "/ca.pem", std::chrono::seconds(20)});
  EXPECT_EQ(FailureOf([&] { DownloadVerified(client, Url("/image.dmg"), ImagePath(), kImageSha256); }),
            "Vantrell.HttpRequestException: SSL peer certificate or SSH remote key was not OK: SSL certificate "
            "problem: unable to get local issuer certificate");
  EXPECT_TRUE(FolderEntries(folder_.Path()).empty());
  EXPECT_TRUE(server_.RequestLog().empty());
}

TEST_F(HttpDownload, AProxyVariableIsHonoured) {
  setenv("https_proxy", "http://127.0.0.1:1", 1);
  HttpClient client = Client();
  EXPECT_THAT(FailureOf([&] { DownloadVerified(client, Url("/image.dmg"), ImagePath(), kImageSha256); }),
              HasSubstr("Vantrell.HttpRequestException: Couldn't connect to server"));
  EXPECT_TRUE(server_.RequestLog().empty());
}

// A name planted at the image path is replaced, never followed or written through.
TEST_F(HttpDownload, APlantedSymlinkOrForeignFileIsReplacedNotWrittenThrough) {
  const std::string victim = folder_.Path() + "/victim";
  for (const bool symlink : {true, false}) {
    WriteFile(victim, "precious");
    std::filesystem::remove(ImagePath());
    if (symlink) {
      std::filesystem::create_symlink(victim, ImagePath());
    } else {
      std::filesystem::create_hard_link(victim, ImagePath());
    }
    HttpClient client = Client();
    DownloadVerified(client, Url("/image.dmg"), ImagePath(), kImageSha256);
    EXPECT_EQ(ReadFile(victim), "precious") << symlink;
    EXPECT_EQ(ReadFile(ImagePath()), kImage) << symlink;
    EXPECT_FALSE(std::filesystem::is_symlink(ImagePath())) << symlink;
  }
}

// In a sticky shared folder such as /tmp, a file planted by another user cannot be replaced by us:
// the download fails, and neither that file nor a private file of ours is left changed.
TEST_F(HttpDownload, AnotherUsersFileInAStickyFolderIsLeftAlone) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as two users";
  }
  const std::string shared = folder_.Path() + "/shared";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string image = shared + "/" + Testing::RustDeskImageName();
  WriteFile(image, "planted");
  ASSERT_EQ(chown(image.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(folder_.Path().c_str(), 0755), 0);
  WriteFile(shared + "/ca.pem", ReadFile(server_.CaFile()));
  const std::string report = folder_.Path() + "/report";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(4242) != 0 || setuid(4242) != 0) {
      _exit(2);
    }
    HttpClient client(HttpClientSettings{shared + "/ca.pem", std::chrono::seconds(20)});
    const std::string failure = FailureOf([&] { DownloadVerified(client, Url("/image.dmg"), image, kImageSha256); });
    _exit(failure == "Vantrell.SystemException: Cannot replace '" + image + "': Operation not permitted" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(image), "planted");
  EXPECT_THAT(FolderEntries(shared), ElementsAre("ca.pem", Testing::RustDeskImageName()));
}

TEST(StatusFailureMessage, UsesTheStatusLinePhraseElseTheStandardOne) {
  EXPECT_EQ(ReasonPhraseOf("HTTP/1.1 404 Not Found\r\n"), "Not Found");
  EXPECT_EQ(ReasonPhraseOf("HTTP/1.1 500 Very  Broken \r\n"), "Very  Broken");
  EXPECT_EQ(ReasonPhraseOf("HTTP/2 404\r\n"), "");
  EXPECT_EQ(ReasonPhraseOf("HTTP/2 404 \r\n"), "");
  EXPECT_EQ(StatusFailureMessage(404, ""), "Response status code does not indicate success: 404 (Not Found).");
  EXPECT_EQ(StatusFailureMessage(503, "Busy"), "Response status code does not indicate success: 503 (Busy).");
  EXPECT_EQ(StatusFailureMessage(599, ""), "Response status code does not indicate success: 599.");
}

}  // namespace
}  // namespace Vantrell
