// Downloads that resume at the very end, in the simulated Mac (scripts/simulated-mac): a release host
// that announces one byte more than its image has closes the connection after the last byte, and
// answers the resume from there with 416 and the image's full length.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/simulated_mac_output.h"
#include "support/child_process.h"
#include "support/local_https_server.h"
#include "support/rustdesk_release_names.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;

#if VANTRELL_SIMULATED_MAC

TEST(DownloadResume, AHostThatAnswersAResumeAtTheEndWith416InstallsAfterTwoRequests) {
  const Testing::TemporaryDirectory work;
  const fs::path state = fs::path(work.Path()) / "mac";
  const std::string routes = work.Path() + "/routes.json";
  Testing::WriteFile(routes, "{\"" + Testing::RustDeskReleasePath() + "\": {\"overstate\": 1}}");

  const Testing::RunResult run =
      Testing::RunInSimulatedMac(state.string(), {"--user", "admin", "--routes", routes}, {"/opt/vantrell/vantrell"});

  EXPECT_EQ(run.output, Testing::kNotInstalled + Testing::kConfigUpdatedForAdmin);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
  const std::string requests = Testing::ReadFile((state / "log/requests.log").string());
  EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), 2) << requests;
  const std::string resume = "[\"Range\", \"bytes=" + std::to_string(fs::file_size(VANTRELL_TEST_IMAGE_PATH)) + "-\"]";
  EXPECT_NE(requests.find(resume), std::string::npos) << requests;
  EXPECT_TRUE(fs::exists(state / "Applications/RustDesk.app/Contents/MacOS/RustDesk"));
  EXPECT_TRUE(Testing::FolderEntries((state / "tmp").string()).empty());
}

#else

TEST(DownloadResume, NeedsLinux) { GTEST_SKIP() << "the simulated Mac is a Linux sandbox"; }

#endif

}  // namespace
}  // namespace Vantrell
