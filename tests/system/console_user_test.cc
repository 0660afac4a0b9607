#include "system/console_user.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/child_process.h"

namespace Vantrell {
namespace {

// What the system may name as the user at the console, and whether a person is logged in then.
TEST(ConsoleUser, OnlyAccountsThatAPersonLogsInAsCount) {
  struct Case {
    Account account;
    bool login;
  };
  const Case cases[] = {
      {{"root", 0, 0, "/var/root"}, false},
      {{"loginwindow", 0, 0, "/var/root"}, false},
      {{"loginwindow", 501, 20, "/Users/loginwindow"}, false},
      {{"_mbsetupuser", 248, 248, "/var/setup"}, false},
      {{"daemon", 1, 1, "/var/root"}, false},
      {{"_underscore", 501, 20, "/Users/x"}, false},
      {{"low", 499, 20, "/Users/low"}, false},
      {{"admin", 500, 20, "/Users/admin"}, true},
      {{"alice", 502, 20, "/Users/alice"}, true},
      {{"loginwindow2", 503, 20, "/Users/loginwindow2"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLoginAccount(c.account), c.login) << c.account.name << " " << c.account.uid;
    const std::optional<Account> kept = LoginAccount(c.account);
    EXPECT_EQ(kept ? kept->name : "nobody", c.login ? c.account.name : "nobody") << c.account.name;
  }
  EXPECT_EQ(LoginAccount(std::nullopt), std::nullopt);
}

// Owners that someone logs in as are covered by the simulated Mac, which has accounts of its own.
TEST(ConsoleUser, TheDeviceTellsNobodyForRootAnOwnerWithoutAccountOrNoDevice) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving the device to other owners needs root";
  }
  const Testing::TemporaryDirectory temporary;
  const std::string device = temporary.WriteFile("console", "");
  EXPECT_EQ(ConsoleDeviceOwner(device), std::nullopt);
  ASSERT_EQ(::chown(device.c_str(), 4321, 4321), 0);
  EXPECT_EQ(ConsoleDeviceOwner(device), std::nullopt);
  EXPECT_EQ(ConsoleDeviceOwner(temporary.Path() + "/missing"), std::nullopt);
}

}  // namespace
}  // namespace Vantrell
