#include "config/client_config_file.h"

#include <gtest/gtest.h>

namespace Vantrell {
namespace {

TEST(ClientConfigPath, JoinsUsersRootUserAndPreferencesWithOneSlash) {
  struct Case {
    const char* usersRoot;
    const char* user;
    const char* path;
  };
  const Case cases[] = {
      {"/Users", "alice", "/Users/alice/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"},
      {"/Users", nullptr, "/Users/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"},
      {"/Users", "", "/Users/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"},
      {"/Users", "alice/", "/Users/alice/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"},
      {"/Users", "/alice", "/Users/alice/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"},
      {"/Users", "/", "/Users/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"},
      {"/Users/", "/alice", "/Users//alice/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"},
      {"/Users/", "alice", "/Users/alice/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"},
      {"/Users", "J\xC3\xBCrgen M", "/Users/J\xC3\xBCrgen M/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClientConfigPath(c.usersRoot, c.user), c.path)
        << c.usersRoot << " + " << (c.user != nullptr ? c.user : "(unset)");
  }
}

}  // namespace
}  // namespace Vantrell
