// The choice of libcurl's TLS back end: asked for through curl_global_sslset when the library has
// it, with one Warning's text whenever the back end cannot be had.

#include "system/curl_library.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace Vantrell {
namespace {

curl_sslbackend asked = CURLSSLBACKEND_NONE;
CURLsslset answer = CURLSSLSET_OK;

CURLsslset FakeSslset(curl_sslbackend backend, const char* name, const curl_ssl_backend*** available) {
  asked = backend;
  return name == nullptr && available == nullptr ? answer : CURLSSLSET_UNKNOWN_BACKEND;
}

TEST(TlsBackend, IsAskedForAndEachRefusalIsOneWarning) {
  struct Case {
    CURLsslset answer;
    std::string warning;
  };
  const std::string consequence = "; certificates trusted in the keychains are not trusted for downloads";
  const Case cases[] = {
      {CURLSSLSET_OK, ""},
      {CURLSSLSET_UNKNOWN_BACKEND, "libcurl was built without the Secure Transport TLS back end" + consequence},
      {CURLSSLSET_TOO_LATE, "libcurl's TLS back end was chosen before" + consequence},
      {CURLSSLSET_NO_BACKENDS, "libcurl was built without TLS" + consequence},
  };
  for (const Case& c : cases) {
    asked = CURLSSLBACKEND_NONE;
    answer = c.answer;
    EXPECT_EQ(SelectTlsBackend(&FakeSslset, CURLSSLBACKEND_SECURETRANSPORT), c.warning) << c.answer;
    EXPECT_EQ(asked, CURLSSLBACKEND_SECURETRANSPORT) << c.answer;
  }
}

TEST(TlsBackend, ALibraryWithoutTheChoiceKeepsItsDefaultWithAWarning) {
  EXPECT_EQ(SelectTlsBackend(nullptr, CURLSSLBACKEND_SECURETRANSPORT),
            "libcurl cannot choose its TLS back end (it has no curl_global_sslset); certificates trusted in the "
            "keychains are not trusted for downloads");
}

// Secure Transport trusts the keychains only with no CA file set, so the built-in file is cleared
// there; a configured file is set whatever the back end; any other back end keeps its built-in file.
TEST(CertificateAuthorityOptions, ClearTheBuiltInFileOnlyUnderSecureTransport) {
  struct Case {
    std::optional<curl_sslbackend> backend;
    std::string configuredFile;
    std::vector<CurlTextOption> options;
  };
  const Case cases[] = {
      {CURLSSLBACKEND_SECURETRANSPORT, "", {{CURLOPT_CAINFO, std::nullopt}, {CURLOPT_PROXY_CAINFO, std::nullopt}}},
      {CURLSSLBACKEND_SECURETRANSPORT, "/etc/vantrell/ca.pem", {{CURLOPT_CAINFO, "/etc/vantrell/ca.pem"}}},
      {std::nullopt, "", {}},
      {std::nullopt, "/etc/vantrell/ca.pem", {{CURLOPT_CAINFO, "/etc/vantrell/ca.pem"}}},
      {CURLSSLBACKEND_OPENSSL, "", {}},
  };
  for (const Case& c : cases) {
    const std::vector<CurlTextOption> options = CertificateAuthorityOptions(c.backend, c.configuredFile);
    ASSERT_EQ(options.size(), c.options.size()) << c.backend.value_or(CURLSSLBACKEND_NONE) << " " << c.configuredFile;
    for (std::size_t i = 0; i < options.size(); ++i) {
      EXPECT_EQ(options[i].option, c.options[i].option) << i << " " << c.configuredFile;
      EXPECT_EQ(options[i].value, c.options[i].value) << i << " " << c.configuredFile;
    }
  }
}

}  // namespace
}  // namespace Vantrell
