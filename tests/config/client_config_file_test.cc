#include "config/client_config_file.h"

#include <gtest/gtest.h>

namespace Vantrell {
namespace {

TEST(ClientConfigPath, JoinsTheHomeAndThePreferencesWithOneSlash) {
  struct Case {
    const char* home;
    const char* path;
  };
  const Case cases[] = {
      {"/Users/alice", "/Users/alice/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"},
      {"/Users/alice/", "/Users/alice/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"},
      {"/var/root", "/var/root/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"},
      {"/", "/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"},
      {"/Users/Bob Smith", "/Users/Bob Smith/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"},
      {"/Volumes/Data/J\xC3\xBCrgen",
       "/Volumes/Data/J\xC3\xBCrgen/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClientConfigPath(c.home), c.path) << c.home;
  }
}

}  // namespace
}  // namespace Vantrell
