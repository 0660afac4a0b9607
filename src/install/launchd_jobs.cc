#include "install/launchd_jobs.h"

#include <fcntl.h>

#include <cerrno>
#include <optional>

#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "system/file_replacement.h"
#include "system/folders_below.h"
#include "system/plain_file.h"

namespace Vantrell {

namespace {

// Every list: the XML declaration, the document type, and one dictionary of keys.
constexpr std::string_view kListStart = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
)";
constexpr std::string_view kListEnd = R"(</dict>
</plist>
)";

constexpr std::string_view kDaemonKeys = R"(	<key>Label</key>
	<string>com.carriez.RustDesk_service</string>
	<key>ProgramArguments</key>
	<array>
		<string>/bin/sh</string>
		<string>-c</string>
		<string>sleep 3; if pgrep -f '/Applications/RustDesk.app/Contents/MacOS/RustDesk --server' &gt; /dev/null; then /Applications/RustDesk.app/Contents/MacOS/RustDesk --service; fi</string>
	</array>
	<key>RunAtLoad</key>
	<true/>
	<key>KeepAlive</key>
	<true/>
	<key>ThrottleInterval</key>
	<integer>1</integer>
	<key>WorkingDirectory</key>
	<string>/Applications/RustDesk.app/Contents/MacOS/</string>
)";

constexpr std::string_view kAgentKeys = R"(	<key>Label</key>
	<string>com.carriez.RustDesk_server</string>
	<key>LimitLoadToSessionType</key>
	<array>
		<string>LoginWindow</string>
		<string>Aqua</string>
	</array>
	<key>ProgramArguments</key>
	<array>
		<string>/Applications/RustDesk.app/Contents/MacOS/RustDesk</string>
		<string>--server</string>
	</array>
	<key>RunAtLoad</key>
	<true/>
	<key>KeepAlive</key>
	<dict>
		<key>SuccessfulExit</key>
		<false/>
		<key>AfterInitialDemand</key>
		<false/>
	</dict>
	<key>ThrottleInterval</key>
	<integer>1</integer>
	<key>WorkingDirectory</key>
	<string>/Applications/RustDesk.app/Contents/MacOS/</string>
)";

constexpr FileOwner kRootWheel{0, 0};
constexpr mode_t kListMode = 0644;
// Far above either list's size: a larger file is no list of this run's.
constexpr std::size_t kListSizeLimit = 64 * 1024;

bool HoldsList(int folder, const std::string& name, std::string_view text) {
  const std::optional<PlainFile> present = ReadPlainFile(folder, name, kListSizeLimit);
  return present && present->bytes == text && present->owner == kRootWheel.uid && present->group == kRootWheel.gid &&
         present->mode == kListMode && present->links == 1;
}

}  // namespace

std::string_view JobLabel(LaunchdJob job) {
  return job == LaunchdJob::Daemon ? "com.carriez.RustDesk_service" : "com.carriez.RustDesk_server";
}

std::string PropertyListName(LaunchdJob job) { return std::string(JobLabel(job)) + ".plist"; }

std::string PropertyListText(LaunchdJob job) {
  std::string text(kListStart);
  text += job == LaunchdJob::Daemon ? kDaemonKeys : kAgentKeys;
  text += kListEnd;
  return text;
}

bool InstallPropertyList(const std::string& folder, LaunchdJob job) {
  const std::string name = PropertyListName(job);
  const std::string what = "Could not write " + PathBelow(folder, name);
  const UniqueFd descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!descriptor.IsValid()) {
    ThrowSystemError(errno, what);
  }
  const std::string text = PropertyListText(job);
  if (HoldsList(descriptor.Get(), name, text)) {
    return false;
  }
  const uid_t staleOwners[] = {kRootWheel.uid};
  // Hidden and not ending in ".plist": launchd never takes a temporary file for a job.
  const std::string temporaryPrefix = "." + name + ".vantrell-";
  ReplaceFile(descriptor.Get(), folder, name, text,
              FileReplacement{
                  .owner = kRootWheel,
                  .newFileMode = kListMode,
                  .temporaryPrefix = temporaryPrefix,
                  .staleOwners = staleOwners,
                  .replaced = ReplacedEntry::AnyGetsTheNewMode,
                  .aroundRename = {},
              },
              what);
  return true;
}

}  // namespace Vantrell
