// The HTTP client on a libcurl older than 7.85, which knows only the bitmask protocol options: the
// download driver runs with a stand-in libcurl that refuses the text forms, and https alone must
// still be allowed, for the first request and for every redirect. Such a libcurl (the system's on
// macOS 11 to 13.0) also sets its built-in CA file under Secure Transport, which each handle must
// clear for the keychains to count.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/child_process.h"
#include "support/https_fixture.h"

namespace Vantrell {
namespace {

using Testing::ChildOptions;
using Testing::ChildResult;
using Testing::kImage;
using Testing::ReadFile;
using Testing::RunChild;
using Testing::TemporaryDirectory;

// The download driver with a Mac's choice of TLS back end (a Linux build only).
#if defined(VANTRELL_SECURE_TRANSPORT_DOWNLOAD_DRIVER)
constexpr const char* kSecureTransportDriver = VANTRELL_SECURE_TRANSPORT_DOWNLOAD_DRIVER;
#else
constexpr const char* kSecureTransportDriver = "";
#endif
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

  static ChildOptions WithTheStandIn() {
    ChildOptions options;
#if defined(VANTRELL_OLD_LIBCURL_DIR)
    options.environment.emplace_back("LD_LIBRARY_PATH", VANTRELL_OLD_LIBCURL_DIR);
#endif
    return options;
  }

  ChildResult Download(const std::string& url) const {
    return RunChild(VANTRELL_DOWNLOAD_DRIVER, {https_.server.CaFile(), url}, WithTheStandIn());
  }

  // The certificate authority options, in the order the handle got them, of a download by the
  // driver that asks for Secure Transport, as on a Mac; `granted`: the stand-in grants it.
  std::string CertificateOptionsAsOnAMac(bool granted, const std::string& caFile, ChildResult& result) const {
    const TemporaryDirectory work;
    ChildOptions options = WithTheStandIn();
    options.environment.emplace_back("OLD_LIBCURL_SETOPT_LOG", work.Path() + "/options");
    if (granted) {
      options.environment.emplace_back("OLD_LIBCURL_SECURE_TRANSPORT", "1");
    }
    result = RunChild(kSecureTransportDriver, {caFile, https_.Url("/image.dmg")}, options);
    std::istringstream lines(ReadFile(work.Path() + "/options"));
    std::string certificateOptions;
    for (std::string line; std::getline(lines, line);) {
      for (const char* name : {"CAINFO ", "PROXY_CAINFO ", "CAPATH ", "PROXY_CAPATH "}) {
        if (line.starts_with(name)) {
          certificateOptions += line + "\n";
        }
      }
    }
    return certificateOptions;
  }

  Testing::HttpsFixture https_{R"({
    "/hop": {"redirect": "/image.dmg"},
    "/plain-http": {"redirect": "http://127.0.0.1:9/image.dmg"}
  })"};
};

TEST_F(OldLibcurl, HttpsDownloadsAndRedirectsStillWork) {
  https_.ServeImage();
  const ChildResult result = Download(https_.Url("/hop"));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, kImage);
  EXPECT_EQ(result.standardError, kRefusals);
}

TEST_F(OldLibcurl, PlainHttpIsRefusedAtTheStartAndAfterARedirect) {
  const std::string refused =
      "Vantrell.HttpRequestException: Unsupported protocol: Protocol \"http\" not supported or disabled in libcurl\n";
  for (const std::string& url : {std::string("http://127.0.0.1:9/image.dmg"), https_.Url("/plain-http")}) {
    const ChildResult result = Download(url);
    EXPECT_EQ(result.exitStatus, 1) << url;
    EXPECT_EQ(result.standardOutput, "") << url;
    EXPECT_EQ(result.standardError, std::string(kRefusals) + refused) << url;
  }
}

// With Secure Transport granted and no CA file configured, the handle's CA files are cleared, so
// the keychains decide (here the real back end then finds the test's authority nowhere); a
// configured file is set whatever the back end; a libcurl that keeps its default back end keeps
// its built-in CA file. CAPATH is never touched.
TEST_F(OldLibcurl, UnderSecureTransportEachHandleClearsTheBuiltInCaFile) {
  https_.ServeImage();
  const std::string untrusted =
      std::string(kRefusals) +
      "Vantrell.HttpRequestException: SSL peer certificate or SSH remote key was not OK: SSL certificate problem: "
      "unable to get local issuer certificate\n";
  struct Case {
    bool granted;
    std::string caFile;
    std::string options;
    std::string standardOutput;
    std::string standardError;
  };
  const Case cases[] = {
      {true, "", "CAINFO NULL\nPROXY_CAINFO NULL\n", "", untrusted},
      {true, https_.server.CaFile(), "CAINFO " + https_.server.CaFile() + "\n", kImage, kRefusals},
      {false, "", "", "", untrusted},
      {false, https_.server.CaFile(), "CAINFO " + https_.server.CaFile() + "\n", kImage, kRefusals},
  };
  for (const Case& c : cases) {
    ChildResult result;
    EXPECT_EQ(CertificateOptionsAsOnAMac(c.granted, c.caFile, result), c.options) << c.granted << " " << c.caFile;
    EXPECT_EQ(result.exitStatus, c.standardOutput.empty() ? 1 : 0) << c.granted << " " << c.caFile;
    EXPECT_EQ(result.standardOutput, c.standardOutput) << c.granted << " " << c.caFile;
    EXPECT_EQ(result.standardError, c.standardError) << c.granted << " " << c.caFile;
  }
}

}  // namespace
}  // namespace Vantrell
