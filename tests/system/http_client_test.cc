#include "system/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "install/verified_download.h"
#include "support/failure_of.h"
#include "support/https_fixture.h"
#include "support/rustdesk_release_names.h"
#include "support/signal_when.h"
#include "system/stop_request.h"

namespace Vantrell {
namespace {

using ::testing::ElementsAre;
using Testing::FailureOf;
using Testing::FolderEntries;
using ::testing::HasSubstr;
using Testing::kImage;
using Testing::kImageSha256;
using Testing::ReadFile;
using Testing::TemporaryDirectory;
using Testing::WriteFile;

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
    "/short": {"file": "image.dmg", "truncate": 10, "ranges": false},
    "/stall-once": {"file": "image.dmg", "stall": 30, "times": 1},
    "/drop": {"file": "image.dmg", "close_at": 10, "times": 1},
    "/drop-no-ranges": {"file": "image.dmg", "close_at": 10, "times": 1, "ranges": false},
    "/drop-no-validators": {"file": "image.dmg", "close_at": 10, "times": 1, "validators": false},
    "/drop-wrong-range": {"file": "image.dmg", "close_at": 10, "times": 1, "range_shift": 4},
    "/drop-unsatisfiable": {"file": "image.dmg", "close_at": 10, "times": 1, "unsatisfiable": true},
    "/overstated": {"file": "image.dmg", "overstate": 1},
    "/trickle": {"file": "image.dmg", "rate": 20}
  })";

  HttpDownload() {
    https_.ServeImage();
    WriteFile(https_.served.Path() + "/empty.dmg", "");
  }

  HttpClient Client(std::chrono::milliseconds timeout = std::chrono::seconds(20),
                    std::chrono::milliseconds stallTimeout = std::chrono::seconds(30),
                    std::chrono::milliseconds progressInterval = std::chrono::seconds(30)) {
    return HttpClient(HttpClientSettings{.caCertificateFile = https_.server.CaFile(),
                                         .timeout = timeout,
                                         .stallTimeout = stallTimeout,
                                         .progressInterval = progressInterval});
  }

  // Downloads the image, keeping every further attempt as "attempt/attempts from byte: reason".
  std::vector<std::string> DownloadRetrying(HttpClient& client, const std::string& path) {
    std::vector<std::string> retries;
    DownloadVerified(client, https_.Url(path), https_.ImagePath(), kImageSha256,
                     DownloadWatch{.retry = [&](const DownloadRetry& retry) {
                       retries.push_back(std::to_string(retry.attempt) + "/" + std::to_string(retry.maxAttempts) +
                                         " from " + std::to_string(retry.fromByte) + ": " + retry.reason);
                     }});
    return retries;
  }

  // The headers of each request but Host, as "Name: value" lines, from the first'th request on.
  std::vector<std::string> RequestHeaders(std::size_t first = 0) const {
    std::vector<std::string> requests;
    const std::vector<std::string> log = https_.server.RequestLog();
    for (std::size_t i = first; i < log.size(); ++i) {
      const std::string& line = log[i];
      const nlohmann::json entry = nlohmann::json::parse(line);
      std::string headers;
      for (const auto& header : entry["headers"]) {
        if (header[0] != "Host") {
          headers += header[0].get<std::string>() + ": " + header[1].get<std::string>() + "\n";
        }
      }
      requests.push_back(headers);
    }
    return requests;
  }

  Testing::HttpsFixture https_{kRoutes};
};

TEST_F(HttpDownload, WritesAVerifiedImageUnderItsNameWithPrivateMode) {
  HttpClient client = Client();
  DownloadVerified(client, https_.Url("/image.dmg"), https_.ImagePath(), kImageSha256);
  EXPECT_EQ(ReadFile(https_.ImagePath()), kImage);
  struct stat status {};
  ASSERT_EQ(lstat(https_.ImagePath().c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_THAT(FolderEntries(https_.downloads.Path()), ElementsAre(Testing::RustDeskImageName()));
}

TEST_F(HttpDownload, DigestIsComparedWithoutRegardToCaseAndRedirectsAreFollowed) {
  HttpClient client = Client();
  std::string upper = kImageSha256;
  for (char& letter : upper) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  }
  DownloadVerified(client, https_.Url("/hop"), https_.ImagePath(), upper);
  EXPECT_EQ(ReadFile(https_.ImagePath()), kImage);
}

TEST_F(HttpDownload, SendsNoHeaderButHost) {
  HttpClient client = Client();
  DownloadVerified(client, https_.Url("/image.dmg"), https_.ImagePath(), kImageSha256);
  EXPECT_THAT(https_.server.RequestLog(),
              ElementsAre(R"({"method": "GET", "path": "/image.dmg", "headers": [["Host", "127.0.0.1:)" +
                          std::to_string(https_.server.Port()) + R"("]]})"));
}

TEST_F(HttpDownload, AnEmptyBodyWithTheRightDigestMakesAnEmptyImage) {
  HttpClient client = Client();
  DownloadVerified(client, https_.Url("/empty.dmg"), https_.ImagePath(),
                   "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ReadFile(https_.ImagePath()), "");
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
      {https_.Url("/missing"), kImageSha256,
       "Vantrell.HttpRequestException: Response status code does not indicate success: 404 (Not Found)."},
      {https_.Url("/broken"), kImageSha256,
       "Vantrell.HttpRequestException: Response status code does not indicate success: 500 (Broken)."},
      {https_.Url("/server-error"), kImageSha256,
       "Vantrell.HttpRequestException: Response status code does not indicate success: 500 (Internal Server "
       "Error)."},
      {https_.Url("/loop"), kImageSha256,
       "Vantrell.HttpRequestException: Number of redirects hit maximum amount: Maximum (50) redirects followed"},
      {https_.Url("/plain-http"), kImageSha256,
       "Vantrell.HttpRequestException: Unsupported protocol: Protocol \"http\" not supported or disabled in "
       "libcurl"},
      {https_.Url("/short"), kImageSha256,
       "Vantrell.HttpRequestException: The download did not complete in 4 attempts; the last one ended: "
       "Transferred a partial file: transfer closed with 21 bytes remaining to read"},
      {https_.Url("/image.dmg"), mismatch,
       "Vantrell.VantrellException: The SHA-256 digest of the download from " + https_.Url("/image.dmg") + " is " +
           kImageSha256 + ", but " + mismatch + " was expected"},
  };
  HttpClient client = Client();
  for (const Case& c : cases) {
    WriteFile(https_.ImagePath(), "earlier image");
    EXPECT_EQ(FailureOf([&] { DownloadVerified(client, c.url, https_.ImagePath(), c.digest); }), c.failure) << c.url;
    EXPECT_EQ(ReadFile(https_.ImagePath()), "earlier image") << c.url;
    EXPECT_THAT(FolderEntries(https_.downloads.Path()), ElementsAre(Testing::RustDeskImageName())) << c.url;
  }
  EXPECT_THAT(FailureOf([&] { DownloadVerified(client, refused, https_.ImagePath(), kImageSha256); }),
              HasSubstr("Vantrell.HttpRequestException: Couldn't connect to server"));
}

TEST_F(HttpDownload, AnEndlessRedirectChainStopsAfterFiftyRedirects) {
  HttpClient client = Client();
  FailureOf([&] { DownloadVerified(client, https_.Url("/loop"), https_.ImagePath(), kImageSha256); });
  EXPECT_EQ(https_.server.RequestLog().size(), 51u);
}

TEST_F(HttpDownload, AStalledBodyEndsAtTheRequestLimit) {
  HttpClient client = Client(std::chrono::milliseconds(1500));
  EXPECT_EQ(FailureOf([&] { DownloadVerified(client, https_.Url("/stall"), https_.ImagePath(), kImageSha256); }),
            "Vantrell.HttpRequestException: The request was cancelled after its configured time-out of 1.5 "
            "seconds.");
  EXPECT_TRUE(FolderEntries(https_.downloads.Path()).empty());
}

// A stalled body would end at the 20-second limit; the stop ends it first, and nothing is left.
TEST_F(HttpDownload, AStopEndsTheDownloadAndLeavesNothing) {
  const StopSignals stopSignals;
  HttpClient client = Client();
  std::string failure;
  {
    const Testing::SignalWhen signal(SIGTERM, [this] { return !https_.server.RequestLog().empty(); });
    failure = FailureOf([&] { DownloadVerified(client, https_.Url("/stall"), https_.ImagePath(), kImageSha256); });
  }
  EXPECT_EQ(failure, "Vantrell.OperationCanceledException: The run was stopped by SIGTERM.");
  EXPECT_TRUE(FolderEntries(https_.downloads.Path()).empty());
}

// The rest is asked for from the byte reached, with the ETag of the first answer. A host that
// announces one byte more than it sends closes the connection after the last byte; its answer to
// the resume from there, 416 with the length already received, completes the download.
TEST_F(HttpDownload, AConnectionClosedPartWayResumesFromTheByteReached) {
  struct Case {
    std::string path;
    std::string retry;
    std::string resume;
  };
  const Case cases[] = {
      {"/drop", "2/4 from 10: Transferred a partial file: transfer closed with 21 bytes remaining to read",
       "Range: bytes=10-\nIf-Range: \"[0-9a-f]+-1f\"\n"},
      {"/overstated", "2/4 from 31: Transferred a partial file: transfer closed with 1 bytes remaining to read",
       "Range: bytes=31-\nIf-Range: \"[0-9a-f]+-1f\"\n"},
  };
  for (const Case& c : cases) {
    const std::size_t before = https_.server.RequestLog().size();
    HttpClient client = Client();
    EXPECT_THAT(DownloadRetrying(client, c.path), ElementsAre(c.retry)) << c.path;
    EXPECT_EQ(ReadFile(https_.ImagePath()), kImage) << c.path;
    const std::vector<std::string> requests = RequestHeaders(before);
    ASSERT_EQ(requests.size(), 2u) << c.path;
    EXPECT_EQ(requests[0], "") << c.path;
    EXPECT_THAT(requests[1], ::testing::MatchesRegex(c.resume)) << c.path;
  }
}

// Every answer but a 206 from the byte asked for starts the body again from its first byte.
TEST_F(HttpDownload, AResumedAnswerOtherThanTheRestStartsAgainFromZero) {
  struct Case {
    std::string path;
    std::vector<std::string> retries;
    std::vector<std::string> requests;
  };
  const std::string closed = "Transferred a partial file: transfer closed with 21 bytes remaining to read";
  const Case cases[] = {
      // A server that ignores Range answers 200: the whole body, taken from its first byte.
      {"/drop-no-ranges", {"2/4 from 10: " + closed}, {"", "Range: bytes=10-\n"}},
      // Without a validator the rest is asked for without If-Range.
      {"/drop-no-validators", {"2/4 from 10: " + closed}, {"", "Range: bytes=10-\n"}},
      {"/drop-wrong-range",
       {"2/4 from 10: " + closed,
        "3/4 from 0: The request from byte 10 was answered with status 206 and Content-Range 'bytes 6-30/31'"},
       {"", "Range: bytes=10-\n", ""}},
      // A 416 whose full length is not the byte reached.
      {"/drop-unsatisfiable",
       {"2/4 from 10: " + closed,
        "3/4 from 0: The request from byte 10 failed: Response status code does not indicate success: 416 "
        "(Requested Range Not Satisfiable)."},
       {"", "Range: bytes=10-\n", ""}},
  };
  for (const Case& c : cases) {
    const std::size_t before = https_.server.RequestLog().size();
    HttpClient client = Client();
    EXPECT_EQ(DownloadRetrying(client, c.path), c.retries) << c.path;
    EXPECT_EQ(ReadFile(https_.ImagePath()), kImage) << c.path;
    std::vector<std::string> requests = RequestHeaders(before);
    for (std::string& request : requests) {
      request = std::regex_replace(request, std::regex("If-Range: .*\n"), "");
    }
    EXPECT_EQ(requests, c.requests) << c.path;
  }
}

TEST_F(HttpDownload, AnAttemptSilentForTheStallTimeoutEndsAndTheNextOneStartsOver) {
  HttpClient client = Client(std::chrono::seconds(20), std::chrono::milliseconds(1500));
  EXPECT_THAT(DownloadRetrying(client, "/stall-once"), ElementsAre("2/4 from 0: No data arrived for 1.5 seconds"));
  EXPECT_EQ(ReadFile(https_.ImagePath()), kImage);
  EXPECT_THAT(RequestHeaders(), ElementsAre("", ""));
}

TEST_F(HttpDownload, AServerSilentForGoodFailsAfterFourAttempts) {
  HttpClient client = Client(std::chrono::seconds(20), std::chrono::milliseconds(500));
  EXPECT_EQ(FailureOf([&] { DownloadVerified(client, https_.Url("/stall"), https_.ImagePath(), kImageSha256); }),
            "Vantrell.HttpRequestException: The download did not complete in 4 attempts; the last one ended: No "
            "data arrived for 0.5 seconds");
  EXPECT_EQ(https_.server.RequestLog().size(), 4u);
  EXPECT_TRUE(FolderEntries(https_.downloads.Path()).empty());
}

TEST_F(HttpDownload, ALongDownloadReportsItsProgressAtEachInterval) {
  HttpClient client = Client(std::chrono::seconds(20), std::chrono::seconds(30), std::chrono::milliseconds(400));
  std::vector<DownloadProgress> reports;
  DownloadVerified(client, https_.Url("/trickle"), https_.ImagePath(), kImageSha256,
                   DownloadWatch{.progress = [&](const DownloadProgress& progress) { reports.push_back(progress); }});
  EXPECT_EQ(ReadFile(https_.ImagePath()), kImage);
  // 31 bytes at 20 a second take about 1.5 s.
  ASSERT_GE(reports.size(), 2u);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].total, std::optional<std::uint64_t>(31)) << i;
    EXPECT_LE(reports[i].received, 31u) << i;
    if (i > 0) {
      EXPECT_GE(reports[i].received, reports[i - 1].received) << i;
    }
  }
  std::vector<DownloadProgress> none;
  DownloadVerified(client, https_.Url("/image.dmg"), https_.ImagePath(), kImageSha256,
                   DownloadWatch{.progress = [&](const DownloadProgress& progress) { none.push_back(progress); }});
  EXPECT_TRUE(none.empty());
}

TEST_F(HttpDownload, AnUntrustedCertificateIsRefused) {
  TemporaryDirectory otherCa;
  ASSERT_EQ(std::system(("bash " VANTRELL_SOURCE_DIR "/tests/support/make_test_ca.sh " + otherCa.Path()).c_str()), 0);
  HttpClient client(HttpClientSettings{otherCa.Path() + "/ca.pem", std::chrono::seconds(20)});
  EXPECT_EQ(FailureOf([&] { DownloadVerified(client, https_.Url("/image.dmg"), https_.ImagePath(), kImageSha256); }),
            "Vantrell.HttpRequestException: SSL peer certificate or SSH remote key was not OK: SSL certificate "
            "problem: unable to get local issuer certificate");
  EXPECT_TRUE(FolderEntries(https_.downloads.Path()).empty());
  EXPECT_TRUE(https_.server.RequestLog().empty());
}

TEST_F(HttpDownload, AProxyVariableIsHonoured) {
  setenv("https_proxy", "http://127.0.0.1:1", 1);
  HttpClient client = Client();
  EXPECT_THAT(FailureOf([&] { DownloadVerified(client, https_.Url("/image.dmg"), https_.ImagePath(), kImageSha256); }),
              HasSubstr("Vantrell.HttpRequestException: Couldn't connect to server"));
  EXPECT_TRUE(https_.server.RequestLog().empty());
}

// A name planted at the image path is replaced, never followed or written through.
TEST_F(HttpDownload, APlantedSymlinkOrForeignFileIsReplacedNotWrittenThrough) {
  const std::string victim = https_.downloads.Path() + "/victim";
  for (const bool symlink : {true, false}) {
    WriteFile(victim, "precious");
    std::filesystem::remove(https_.ImagePath());
    if (symlink) {
      std::filesystem::create_symlink(victim, https_.ImagePath());
    } else {
      std::filesystem::create_hard_link(victim, https_.ImagePath());
    }
    HttpClient client = Client();
    DownloadVerified(client, https_.Url("/image.dmg"), https_.ImagePath(), kImageSha256);
    EXPECT_EQ(ReadFile(victim), "precious") << symlink;
    EXPECT_EQ(ReadFile(https_.ImagePath()), kImage) << symlink;
    EXPECT_FALSE(std::filesystem::is_symlink(https_.ImagePath())) << symlink;
  }
}

// In a sticky shared folder such as /tmp, a file planted by another user cannot be replaced by us:
// the download fails, and neither that file nor a private file of ours is left changed.
TEST_F(HttpDownload, AnotherUsersFileInAStickyFolderIsLeftAlone) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as two users";
  }
  const std::string shared = https_.downloads.Path() + "/shared";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string image = shared + "/" + Testing::RustDeskImageName();
  WriteFile(image, "planted");
  ASSERT_EQ(chown(image.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(https_.downloads.Path().c_str(), 0755), 0);
  WriteFile(shared + "/ca.pem", ReadFile(https_.server.CaFile()));
  const std::string report = https_.downloads.Path() + "/report";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(4242) != 0 || setuid(4242) != 0) {
      _exit(2);
    }
    HttpClient client(HttpClientSettings{shared + "/ca.pem", std::chrono::seconds(20)});
    const std::string failure =
        FailureOf([&] { DownloadVerified(client, https_.Url("/image.dmg"), image, kImageSha256); });
    _exit(failure == "Vantrell.SystemException: Cannot replace '" + image + "': Operation not permitted" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(image), "planted");
  EXPECT_THAT(FolderEntries(shared), ElementsAre("ca.pem", Testing::RustDeskImageName()));
}

TEST(ContentRange, IsReadOnlyInItsWholeForm) {
  const std::optional<ContentRange> known = ParseContentRange("bytes 10-30/31");
  ASSERT_TRUE(known);
  EXPECT_EQ(known->first, 10u);
  EXPECT_EQ(known->last, 30u);
  EXPECT_EQ(known->length, std::optional<std::uint64_t>(31));
  const std::optional<ContentRange> unknown = ParseContentRange("bytes 0-9/*");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->length, std::nullopt);
  for (const char* wrong : {"bytes 10-30/30", "bytes 30-10/31", "bytes */31", "bytes 1-2", "items 1-2/3",
                            "bytes -1-2/3", "bytes 1-2/3x", ""}) {
    EXPECT_EQ(ParseContentRange(wrong), std::nullopt) << wrong;
  }
  EXPECT_EQ(UnsatisfiedRangeLength("bytes */31"), std::optional<std::uint64_t>(31));
  EXPECT_EQ(UnsatisfiedRangeLength("bytes */0"), std::optional<std::uint64_t>(0));
  for (const char* wrong :
       {"bytes */*", "bytes */", "bytes 0-30/31", "bytes */-1", "bytes */31x", "bytes * /31", "items */31", ""}) {
    EXPECT_EQ(UnsatisfiedRangeLength(wrong), std::nullopt) << wrong;
  }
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
