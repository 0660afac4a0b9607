#include "system/shared_library.h"

#include <gtest/gtest.h>

#include <string>

#include "support/failure_of.h"
#include "system/curl_library.h"

namespace Vantrell {
namespace {

using Testing::FailureOf;

TEST(SharedLibrary, AMissingLibraryIsAFailureNamingIt) {
  const std::string text = FailureOf([] { SharedLibrary("libvantrell-absent.so.1", "Vantrell.TestException"); });
  EXPECT_TRUE(text.starts_with("Vantrell.TestException: Could not load libvantrell-absent.so.1: ")) << text;
}

TEST(SharedLibrary, AMissingFunctionIsAFailureNamingIt) {
  const std::string text = FailureOf([] {
    const SharedLibrary library(CurlLibraryFile(), "Vantrell.TestException");
    void (*function)() = nullptr;
    library.Resolve("vantrell_no_such_function", function);
  });
  EXPECT_EQ(text, std::string("Vantrell.TestException: The library ") + CurlLibraryFile() +
                      " has no vantrell_no_such_function");
}

TEST(SharedLibrary, CurlIsLoadedWithEveryEntryPoint) {
  const CurlLibrary& curl = Curl();
  EXPECT_EQ(&curl, &Curl());
  EXPECT_NE(curl.easy_init, nullptr);
  EXPECT_STREQ(curl.easy_strerror(CURLE_OK), "No error");
}

}  // namespace
}  // namespace Vantrell
