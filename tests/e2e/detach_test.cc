// The detach in the simulated Mac when the first detach unmounts the volume but cannot eject the
// disk, as a Mac does when something holds the disk: the forced retry goes by the whole disk that
// the attach printed, in the run itself and in the next run's clean-up of a killed run, also when
// nothing is mounted in the killed run's folder any more. No image stays attached.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/simulated_mac_output.h"
#include "support/child_process.h"
#include "support/local_https_server.h"
#include "support/random_names.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::RunResult;
using Testing::WriteFile;

#if VANTRELL_SIMULATED_MAC

using Testing::kConfigUpdatedForAdmin;
using Testing::kNotInstalled;

const std::string kAttach =
    "attach /tmp/vantrell-XXXXXX/rustdesk-1.2.7-aarch64.dmg -mountpoint /tmp/vantrell-XXXXXX/RustDesk -nobrowse "
    "-noautoopen -readonly -noverify -verbose\n";
const std::string kDetachByMountPoint = "detach /tmp/vantrell-XXXXXX/RustDesk\n";
const std::string kUnmountWithoutEject =
    "mkdir -p /run/simulated-mac-hdiutil && touch /run/simulated-mac-hdiutil/unmount-without-eject\n";
// Runs the tool, kills it (SIGKILL) during its copy, with the image mounted, then runs `between`
// and the tool once more.
std::string KilledThenNextRun(const std::string& between) {
  return "/opt/vantrell/vantrell > /dev/null & pid=$!\n"
         "while ! [ -e /var/log/simulated-mac/copied ]; do sleep 0.05; done\n"
         "kill -KILL $pid; wait $pid\n" +
         between + "/opt/vantrell/vantrell\n";
}

class Detach : public ::testing::Test {
 protected:
  RunResult Run(const std::vector<std::string>& options, const std::vector<std::string>& command) const {
    std::vector<std::string> all = {"--user", "admin"};
    all.insert(all.end(), options.begin(), options.end());
    return Testing::RunInSimulatedMac(state_.string(), all, command);
  }

  std::string File(const std::string& name, const std::string& content) const {
    const std::string path = (work_ / name).string();
    WriteFile(path, content, 0755);
    return path;
  }

  // A cp that hangs after its first copy, so that the run can be killed with the image mounted.
  std::vector<std::string> HangingFirstCopy() const {
    return {"--stand-in", "/bin/cp=" + File("cp",
                                            "#!/bin/sh\n"
                                            "[ -e /var/log/simulated-mac/copied ] && "
                                            "exec /opt/simulated-mac/system-usr/bin/cp \"$@\"\n"
                                            "touch /var/log/simulated-mac/copied\n"
                                            "exec sleep 60\n")};
  }

  std::string Log(const std::string& name) const {
    return Testing::MaskRandomNames(ReadFile((state_ / "log" / name).string()));
  }

  Testing::TemporaryDirectory temporary_;
  fs::path work_ = temporary_.Path();
  fs::path state_ = work_ / "mac";
};

TEST_F(Detach, AnUnmountWithoutEjectIsRetriedByTheWholeDisk) {
  const RunResult run = Run({"--inside", File("knob", kUnmountWithoutEject)}, {"/opt/vantrell/vantrell"});

  EXPECT_EQ(run.output, kNotInstalled + kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Log("hdiutil.log"), kAttach + kDetachByMountPoint + "detach /dev/disk4 -force\n");
  EXPECT_EQ(Log("attached-disks"), "");
  EXPECT_EQ(Testing::FolderEntries((state_ / "tmp").string()), std::vector<std::string>{});
}

// The killed run's image is still mounted in its folder: the next run's clean-up detaches it by
// its mount point, which unmounts without ejecting, then by the whole disk it noted.
TEST_F(Detach, TheCleanUpOfAKilledRunRetriesByTheDiskItNoted) {
  const RunResult run = Run(HangingFirstCopy(), {"/bin/sh", "-c", KilledThenNextRun(kUnmountWithoutEject)});

  EXPECT_EQ(run.output, kNotInstalled + kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Log("hdiutil.log"),
            kAttach + kDetachByMountPoint + "detach /dev/disk4 -force\n" + kAttach + kDetachByMountPoint);
  EXPECT_EQ(Log("attached-disks"), "");
  EXPECT_EQ(Testing::FolderEntries((state_ / "tmp").string()), std::vector<std::string>{});
}

// Nothing is mounted in the killed run's folder any more, but its disk is still attached: the
// clean-up asks hdiutil which disk is attached from that folder's image and detaches that one.
TEST_F(Detach, TheCleanUpDetachesTheNotedDiskAlsoWhenNothingIsMountedThere) {
  const std::string unmount = "umount /tmp/vantrell-*/RustDesk\n";

  const RunResult run = Run(HangingFirstCopy(), {"/bin/sh", "-c", KilledThenNextRun(unmount)});

  EXPECT_EQ(run.output, kNotInstalled + kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Log("hdiutil.log"), kAttach + "info\ndetach /dev/disk4 -force\n" + kAttach + kDetachByMountPoint);
  EXPECT_EQ(Log("attached-disks"), "");
  EXPECT_EQ(Testing::FolderEntries((state_ / "tmp").string()), std::vector<std::string>{});
}

// A SIGTERM while the detach at the end of the installation hangs: the detach under way gets 3 s
// more, the forced retry its own 3 s, and the run ends with 143 well within launchd's 20 s.
TEST_F(Detach, AStopDuringAHangingDetachEndsTheRunWithinTheGracePeriod) {
  const std::string hdiutil = File("hdiutil",
                                   "#!/bin/sh\n"
                                   "if [ \"$1\" = detach ] && [ $# -eq 2 ]; then\n"
                                   "  echo detach-hangs >> /var/log/simulated-mac/hdiutil.log\n"
                                   "  touch /run/detaching; exec sleep 120\n"
                                   "fi\n"
                                   "exec /opt/simulated-mac/bin/hdiutil \"$@\"\n");
  const std::string signal = File("signal",
                                  "while ! [ -e /run/detaching ]; do sleep 0.05; done\n"
                                  "date +%s%N > /var/log/simulated-mac/signalled\n"
                                  "kill -TERM \"$(pgrep -x vantrell)\"\n");

  const RunResult run = Run({"--stand-in", "/usr/bin/hdiutil=" + hdiutil, "--inside", signal, "--after", "0"},
                            {"/opt/vantrell/vantrell"});
  const auto ended = std::chrono::system_clock::now();

  EXPECT_EQ(run.output, kNotInstalled +
                            "[T] warn: Vantrell.ProcessAsyncHelper[0]\n"
                            "      Timeout (60s) exceeded for process '/usr/bin/hdiutil detach, "
                            "/tmp/vantrell-XXXXXX/RustDesk'\n"
                            "[T] fail: Program[0]\n"
                            "      The run was stopped by SIGTERM\n");
  EXPECT_EQ(run.status, 143);
  const std::chrono::nanoseconds signalled(std::stoll(ReadFile((state_ / "log" / "signalled").string())));
  EXPECT_LT(ended.time_since_epoch() - signalled, std::chrono::seconds(20));
  EXPECT_EQ(Log("hdiutil.log"), kAttach + "detach-hangs\ndetach /dev/disk4 -force\n");
  EXPECT_EQ(Log("attached-disks"), "");
  EXPECT_EQ(Testing::FolderEntries((state_ / "tmp").string()), std::vector<std::string>{});
}

#endif

}  // namespace
}  // namespace Vantrell
