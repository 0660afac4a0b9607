// Two runs on one Mac whose downloads overlap, on a volume where folder locks fail: the first to
// take the lock cleans up what killed runs left in /tmp, and the other run's private folder, whose
// owner still runs, is not among it. Both install.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/simulated_mac_output.h"
#include "support/child_process.h"
#include "support/local_https_server.h"
#include "support/random_names.h"
#include "support/rustdesk_release_names.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::RunResult;
using Testing::WriteFile;

#if VANTRELL_SIMULATED_MAC

using Testing::kConfigUpdatedForAdmin;
using Testing::kNotInstalled;
using Testing::kWaitingForTheLock;

TEST(ConcurrentDownloads, ALiveRunsFolderIsLeftAloneWhereFolderLocksFail) {
  Testing::TemporaryDirectory temporary;
  const fs::path work = temporary.Path();
  WriteFile((work / "routes.json").string(), "{\"" + Testing::RustDeskReleasePath() + "\": {\"file\": \"" +
                                                 Testing::RustDeskReleasePath() + "\", \"hold\": \"/run/go\"}}");
  // Both downloads are held until both runs have asked; then each goes on, and the first to take the
  // lock cleans up while the other still lives.
  const std::string script =
      "run() { /opt/vantrell/vantrell > /var/log/simulated-mac/run-$1 2>&1; echo $? > "
      "/var/log/simulated-mac/status-$1; }\n"
      "run 1 & first=$!\n"
      "while [ \"$(wc -l < /var/log/simulated-mac/requests.log 2>/dev/null || echo 0)\" -lt 1 ]; do sleep 0.05; done\n"
      "run 2 & second=$!\n"
      "while [ \"$(wc -l < /var/log/simulated-mac/requests.log)\" -lt 2 ]; do sleep 0.05; done\n"
      "touch /run/go\n"
      "wait $first $second\n";

  const RunResult run = Testing::RunInSimulatedMac(
      (work / "mac").string(),
      {"--user", "admin", "--routes", (work / "routes.json").string(), "--preload", VANTRELL_NO_FOLDER_LOCKS_PATH},
      {"/bin/sh", "-c", script});

  ASSERT_EQ(run.status, 0) << run.errors;
  const fs::path log = work / "mac" / "log";
  for (const char* index : {"1", "2"}) {
    EXPECT_EQ(ReadFile((log / (std::string("status-") + index)).string()), "0\n") << index;
    const std::string output = Testing::MaskTimestamps(ReadFile((log / (std::string("run-") + index)).string()));
    // The run that takes the lock second may or may not have had to wait for it.
    const std::vector<std::string> forms = {kNotInstalled + kConfigUpdatedForAdmin,
                                            kNotInstalled + kWaitingForTheLock + kConfigUpdatedForAdmin};
    EXPECT_TRUE(output == forms[0] || output == forms[1]) << index << "\n" << output;
  }
  EXPECT_EQ(Testing::FolderEntries((work / "mac" / "tmp").string()), std::vector<std::string>{});
  EXPECT_EQ(Testing::MaskRandomNames(ReadFile((log / "hdiutil.log").string())),
            Testing::kHdiutilCalls + Testing::kHdiutilCalls);
}

#endif

}  // namespace
}  // namespace Vantrell
