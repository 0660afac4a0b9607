#pragma once

// RustDesk's two launchd jobs, with the labels and arguments of RustDesk 1.2.7 (a release named in
// the settings file gets the same): the daemon, which launchd runs as root in the system domain,
// and the agent, which it runs in the login window's session and in each user's (Aqua) session.
//
// Their property lists are XML. RustDesk's own lists send the daemon's output to fixed names in
// /tmp, where any local user may put a link to a file of their choice for a root job to write:
// these leave both keys out. A list is installed as a whole (system/file_replacement.h), owned by
// root:wheel with mode 0644, in place of whatever is at its name: a link or a file with other hard
// links is replaced, never written through.

#include <string>
#include <string_view>

namespace Vantrell {

enum class LaunchdJob { Daemon, Agent };

inline constexpr LaunchdJob kLaunchdJobs[] = {LaunchdJob::Daemon, LaunchdJob::Agent};

// "com.carriez.RustDesk_service", "com.carriez.RustDesk_server".
std::string_view JobLabel(LaunchdJob job);
// The label and ".plist".
std::string PropertyListName(LaunchdJob job);
std::string PropertyListText(LaunchdJob job);

// Installs the job's property list in the folder (/Library/LaunchDaemons for the daemon,
// /Library/LaunchAgents for the agent), unless the list there is a plain file of root:wheel, mode
// 0644, with that very text already. True when it wrote the list. Failures are std::system_error
// or Failure ("Could not write <path>: ...").
bool InstallPropertyList(const std::string& folder, LaunchdJob job);

}  // namespace Vantrell
