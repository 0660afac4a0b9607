// The HTTP client on a libcurl older than 7.85, which knows only the bitmask protocol options: the
// download driver runs with a stand-in libcurl that refuses the text forms, and https alone must
// still be allowed, for the first request and for every redirect.

#include <gtest/gtest.h>

#include <string>

#include "support/child_process.h"
#include "support/local_https_server.h"

namespace Vantrell {
namespace {

using Testing::ChildOptions;
using Testing::ChildResult;
using Testing::LocalHttpsServer;
using Testing::RunChild;
using Testing::TemporaryDirectory;
using Testing::WriteFile;

constexpr const char* kImage = "Vantrell test disk image 1.2.7\n";
// CURLOPT_PROTOCOLS_STR and CURLOPT_REDIR_PROTOCOLS_STR, refused once each.
constexpr const char* kRefusals =
    "old libcurl stand-in: unknown option 10318\n"
    "old libcurl stand-in: unknown option 10319\n";

class OldLibcurl : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(VANTRELL_OLD_LIBCURL_DIR)
    GTEST_SKIP() << "the stand-in libcurl replaces the system's through LD_LIBRARY_PATH, a Linux build only";
#endif
  }

  ChildResult Download(const std::string& url) const {
    ChildOptions options;
#if defined(VANTRELL_OLD_LIBCURL_DIR)
    options.environment.emplace_back("LD_LIBRARY_PATH", VANTRELL_OLD_LIBCURL_DIR);
#endif
    return RunChild(VANTRELL_DOWNLOAD_DRIVER, {server_.CaFile(), url}, options);
  }

  TemporaryDirectory served_;
  LocalHttpsServer server_{served_.Path(), R"({
    "/hop": {"redirect": "/image.dmg"},
    "/plain-http": {"redirect": "http://127.0.0.1:9/image.dmg"}
  })"};
};

TEST_F(OldLibcurl, HttpsDownloadsAndRedirectsStillWork) {
  WriteFile(served_.Path() + "/image.dmg", kImage);
  const ChildResult result = Download(server_.BaseUrl() + "/hop");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, kImage);
  EXPECT_EQ(result.standardError, kRefusals);
}

TEST_F(OldLibcurl, PlainHttpIsRefusedAtTheStartAndAfterARedirect) {
  const std::string refused =
      "Vantrell.HttpRequestException: Unsupported protocol: Protocol \"http\" not supported or disabled in libcurl\n";
  for (const std::string& url : {std::string("http://127.0.0.1:9/image.dmg"), server_.BaseUrl() + "/plain-http"}) {
    const ChildResult result = Download(url);
    EXPECT_EQ(result.exitStatus, 1) << url;
    EXPECT_EQ(result.standardOutput, "") << url;
    EXPECT_EQ(result.standardError, std::string(kRefusals) + refused) << url;
  }
}

}  // namespace
}  // namespace Vantrell
