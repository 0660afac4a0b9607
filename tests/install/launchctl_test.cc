#include "install/launchctl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "logging/logging.h"
#include "process/process_async_helper.h"
#include "support/child_process.h"
#include "support/failure_of.h"
#include "support/local_https_server.h"

namespace Vantrell {
namespace {

LoggingOptions Silent() {
  LoggingOptions options;
  options.minimumLevel = LogLevel::None;
  return options;
}

// A stand-in launchctl that records its arguments, then prints its standard error and ends with
// its exit code, both as the test set them.
class LaunchctlTest : public ::testing::Test {
 protected:
  LaunchctlTest() {
    Testing::WriteFile(Program(),
                       "#!/bin/sh\n"
                       "echo \"$*\" >> " +
                           folder_.Path() + "/calls\n" + "cat " + folder_.Path() + "/stderr >&2\n" + "exit $(cat " +
                           folder_.Path() + "/status)\n",
                       0755);
    Answer(0);
  }

  std::string Program() const { return folder_.Path() + "/launchctl"; }
  void Answer(int status, const std::string& error = "") const {
    Testing::WriteFile(folder_.Path() + "/status", std::to_string(status));
    Testing::WriteFile(folder_.Path() + "/stderr", error);
  }
  std::string Calls() const { return Testing::ReadFile(folder_.Path() + "/calls"); }

  Testing::TemporaryDirectory folder_;
  LoggingFacility logging_{Silent()};
  ProcessAsyncHelper runner_{logging_.GetLogger("Vantrell.ProcessAsyncHelper")};
  Launchctl launchctl_{runner_, Program(), std::chrono::seconds(5)};
};

TEST_F(LaunchctlTest, PrintTellsLoadedFromNotLoadedAndFailsOtherwise) {
  EXPECT_TRUE(launchctl_.IsLoaded("system/com.carriez.RustDesk_service"));
  Answer(113, "Could not find service \"com.carriez.RustDesk_service\" in domain for system\n");
  EXPECT_FALSE(launchctl_.IsLoaded("system/com.carriez.RustDesk_service"));
  Answer(5, "first line\nBad request.\n\n");
  EXPECT_EQ(Testing::FailureOf([&] { launchctl_.IsLoaded("gui/501/com.carriez.RustDesk_server"); }),
            "Vantrell.VantrellException: launchctl print gui/501/com.carriez.RustDesk_server failed: launchctl "
            "returned exit code 5: Bad request.");
  EXPECT_EQ(Calls(),
            "print system/com.carriez.RustDesk_service\n"
            "print system/com.carriez.RustDesk_service\n"
            "print gui/501/com.carriez.RustDesk_server\n");
}

TEST_F(LaunchctlTest, EachCallFailsOnAnyStatusButZeroNamingTheCall) {
  const std::string plist = "/Library/LaunchDaemons/com.carriez.RustDesk_service.plist";
  Answer(0);
  launchctl_.Enable("system/com.carriez.RustDesk_service");
  EXPECT_TRUE(launchctl_.Bootstrap("system", plist));
  launchctl_.Bootout("system/com.carriez.RustDesk_service");
  EXPECT_EQ(Calls(),
            "enable system/com.carriez.RustDesk_service\n"
            "bootstrap system " +
                plist +
                "\n"
                "bootout system/com.carriez.RustDesk_service\n");
  Answer(5, "Bootstrap failed: 5: Input/output error\n");
  EXPECT_EQ(Testing::FailureOf([&] { launchctl_.Bootstrap("system", plist); }),
            "Vantrell.VantrellException: launchctl bootstrap system " + plist +
                " failed: launchctl returned exit code 5: Bootstrap failed: 5: Input/output error");
  Answer(113, "Boot-out failed: 113: Could not find specified service\n");
  EXPECT_EQ(Testing::FailureOf([&] { launchctl_.Bootout("gui/501/com.carriez.RustDesk_server"); }),
            "Vantrell.VantrellException: launchctl bootout gui/501/com.carriez.RustDesk_server failed: launchctl "
            "returned exit code 113: Boot-out failed: 113: Could not find specified service");
  Answer(1);
  EXPECT_EQ(Testing::FailureOf([&] { launchctl_.Enable("system/com.carriez.RustDesk_service"); }),
            "Vantrell.VantrellException: launchctl enable system/com.carriez.RustDesk_service failed: launchctl "
            "returned exit code 1");
}

TEST_F(LaunchctlTest, ADisabledServiceFailsTheBootstrapUnlessTheCallerLetsItStayDisabled) {
  const std::string plist = "/Library/LaunchAgents/com.carriez.RustDesk_server.plist";
  Answer(119, "Bootstrap failed: 119: Service is disabled\n");
  EXPECT_FALSE(launchctl_.Bootstrap("gui/501", plist, false));
  EXPECT_EQ(Testing::FailureOf([&] { launchctl_.Bootstrap("gui/501", plist); }),
            "Vantrell.VantrellException: launchctl bootstrap gui/501 " + plist +
                " failed: launchctl returned exit code 119: Bootstrap failed: 119: Service is disabled");
  Answer(5, "Bootstrap failed: 5: Input/output error\n");
  EXPECT_EQ(Testing::FailureOf([&] { launchctl_.Bootstrap("gui/501", plist, false); }),
            "Vantrell.VantrellException: launchctl bootstrap gui/501 " + plist +
                " failed: launchctl returned exit code 5: Bootstrap failed: 5: Input/output error");
}

TEST_F(LaunchctlTest, ACallThatRunsOutOfTimeFails) {
  Testing::WriteFile(Program(), "#!/bin/sh\nexec sleep 30\n", 0755);
  Launchctl quick(runner_, Program(), std::chrono::milliseconds(300));
  EXPECT_EQ(Testing::FailureOf([&] { quick.IsLoaded("system/com.carriez.RustDesk_service"); }),
            "Vantrell.VantrellException: launchctl print system/com.carriez.RustDesk_service failed: launchctl "
            "returned exit code ");
}

}  // namespace
}  // namespace Vantrell
