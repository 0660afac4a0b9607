#include "base/failure.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace Vantrell {
namespace {

TEST(FailureText, LaysOutTypeMessageAndInnerFailures) {
  const auto own = std::make_exception_ptr(Failure("Vantrell.VantrellException", "rm returned exit code 1"));
  EXPECT_EQ(FailureText(own), "Vantrell.VantrellException: rm returned exit code 1");

  const auto empty = std::make_exception_ptr(Failure("Vantrell.VantrellException", ""));
  EXPECT_EQ(FailureText(empty), "Vantrell.VantrellException");

  const auto inner = std::make_exception_ptr(Failure("Vantrell.InnerException", "inner\nsecond line"));
  const auto outer =
      std::make_exception_ptr(Failure("Vantrell.OuterException", "outer",
                                      std::make_exception_ptr(Failure("Vantrell.MiddleException", "middle", inner))));
  EXPECT_EQ(FailureText(outer),
            "Vantrell.OuterException: outer\n"
            " ---> Vantrell.MiddleException: middle\n"
            " ---> Vantrell.InnerException: inner\n"
            "second line\n"
            "   --- End of inner exception stack trace ---\n"
            "   --- End of inner exception stack trace ---");
}

TEST(FailureText, NamesForeignExceptionsInTheSystemsOwnNamespace) {
  EXPECT_EQ(FailureText(std::make_exception_ptr(std::runtime_error("boom"))), "Vantrell.Exception: boom");
  const auto system =
      std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::permission_denied), "open"));
  EXPECT_EQ(FailureTypeName(system), "Vantrell.SystemException");
  EXPECT_EQ(FailureText(std::make_exception_ptr(42)),
            "Vantrell.Exception: An exception of an unknown type was raised.");
  EXPECT_EQ(FailureText(nullptr), "");
}

}  // namespace
}  // namespace Vantrell
