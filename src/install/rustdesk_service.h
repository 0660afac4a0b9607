#pragma once

// RustDesk's service on a Mac: its two launchd jobs (install/launchd_jobs.h), what launchd has
// loaded of them (install/launchctl.h), their processes, and the Mac's RustDesk ID.
//
// launchd runs RustDesk.app's executable as root, so the jobs are installed, and the executable is
// ever run, only while root alone can change the whole bundle (system/root_only_tree.h).
//
// A job's processes are RustDesk's executable running as the job's user with the job's argument:
// root's "--service" for the daemon; the agent's "--server", as the console user in that user's
// session, as root in the login window's. The agent at the login window reads and rewrites root's
// settings, and launchctl(1) documents no domain by which a run could stop it (login/<asid> exists
// only once a user has logged in at the GUI, pid/<pid> holds XPC services, and kill and kickstart
// -k need a service target in such a domain): root's copy is put in place while that agent is held
// stopped (SIGSTOP), and the agent is then killed (SIGKILL), so that launchd starts it again
// (KeepAlive) with the new file. Before a process is signalled, it is checked to be RustDesk's, of
// the expected user, and the same process (its start time) that was found.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "install/installation_paths.h"
#include "install/launchctl.h"
#include "install/launchd_jobs.h"
#include "install/run_lock.h"
#include "logging/logging.h"
#include "process/process_async_helper.h"
#include "process/process_list.h"

namespace Vantrell {

// Where the service lives and how long its steps may take. The defaults are the fixed values; only
// tests pass another layout.
struct ServiceLayout {
  // Holds RustDesk.app and the run's lock file (install/installation_paths.h).
  std::string applicationsFolder = "/Applications";
  std::string launchDaemonsFolder = "/Library/LaunchDaemons";
  std::string launchAgentsFolder = "/Library/LaunchAgents";
  std::string launchctl = "/bin/launchctl";
  // Starts --get-id with root's own environment (env -i).
  std::string env = "/usr/bin/env";
  std::chrono::milliseconds launchctlLimit{10000};
  // How long the service step waits for another run's lock (install/run_lock.h).
  std::chrono::milliseconds lockLimit{kRunLockWaitLimit};
  // How long the processes of booted-out jobs may take to end.
  std::chrono::milliseconds jobEndLimit{10000};
  // How long the agent at the login window may take to be stopped.
  std::chrono::milliseconds agentStopLimit{2000};
  // Reading the ID: all calls together, each call, and from one call's start to the next's.
  std::chrono::milliseconds idLimit{30000};
  std::chrono::milliseconds idCallLimit{10000};
  std::chrono::milliseconds idInterval{2000};
};

// One of RustDesk's jobs in the domain where it runs: the daemon in "system" as root, the agent in
// "gui/<uid>" as that user.
struct JobTarget {
  LaunchdJob job = LaunchdJob::Daemon;
  uid_t user = 0;

  // "system" or "gui/<uid>".
  std::string Domain() const;
  // The domain and the job's label.
  std::string ServiceTarget() const;
};

JobTarget DaemonTarget();
JobTarget AgentTarget(uid_t user);

// The ID, or why it could not be read.
struct IdReading {
  std::optional<std::string> id;
  std::string reason;
};

class RustDeskService {
 public:
  RustDeskService(Logger logger, ProcessAsyncHelper& processRunner, ServiceLayout layout = {});

  const ServiceLayout& Layout() const { return layout_; }
  const InstallationPaths& Paths() const { return paths_; }
  const std::string& Bundle() const { return paths_.bundle; }
  const std::string& Executable() const { return paths_.executable; }
  std::string PropertyList(LaunchdJob job) const;
  // Anything at the job's property list's name, a link included.
  bool HasPropertyList(LaunchdJob job) const;
  // Why root alone cannot change the bundle, none when it can.
  std::optional<std::string> WhyBundleIsNotRootOnly() const;
  // Installs both property lists; true when either was written. Throws what writing throws.
  bool InstallPropertyLists();

  bool IsLoaded(const JobTarget& target);
  void Enable(const JobTarget& target);
  // False when the job is disabled and disabledIsFailure is false (install/launchctl.h).
  bool Bootstrap(const JobTarget& target, bool disabledIsFailure);
  void Bootout(const JobTarget& target);

  // The job's processes that run now.
  std::vector<ProcessDetails> JobProcesses(const JobTarget& target) const;
  // Waits, at most jobEndLimit in all, until none of the processes runs any more; those still
  // running then. A stop request ends the wait with the StopFailure.
  std::vector<ProcessDetails> WaitUntilEnded(std::vector<ProcessDetails> processes) const;
  // RustDesk's agents as other users than root and `user` (the sessions of fast user switching).
  std::vector<uid_t> OtherSessionsWithAgents(uid_t user) const;
  // Kills every agent of root's that is stopped: what a run that died while it held one leaves.
  void EndStoppedRootAgents() const;
  // Runs `rename` while RustDesk's agents that run as root are held stopped, then kills them; a
  // rename that throws lets them go on instead. An agent that does not stop in time is killed after
  // the rename all the same.
  void RenameWhileRootAgentsAreHeld(const std::function<void()>& rename) const;

  // Asks `RustDesk --get-id` until two calls in a row give the same ID of 9 or 10 digits on their
  // first line, within the layout's limits. Runs RustDesk's executable: the caller checks the
  // bundle first. RustDesk finds its settings and its ID through HOME, so it runs with root's home
  // in the small environment launchd gives root's jobs, and nothing else of the run's environment
  // (a sudo keeps the user's HOME). A stop request throws the StopFailure.
  IdReading ReadId();

 private:
  // The process again when it is still the same one (its user and start time) and still runs.
  std::optional<ProcessDetails> SameProcess(const ProcessDetails& process) const;
  void Signal(const std::vector<ProcessDetails>& processes, int signal) const;
  // One call of --get-id: its ID, or none with the reason.
  std::optional<std::string> AskForId(std::chrono::milliseconds limit, std::string& reason);

  Logger logger_;
  ProcessAsyncHelper& processRunner_;
  ServiceLayout layout_;
  InstallationPaths paths_;
  Launchctl launchctl_;
};

}  // namespace Vantrell
