#include "install/rustdesk_service.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

#include "base/text.h"
#include "process/tool_failure_text.h"
#include "system/accounts.h"
#include "system/folders_below.h"
#include "system/root_only_tree.h"
#include "system/stop_request.h"

namespace Vantrell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kEndPollInterval{100};
constexpr std::chrono::milliseconds kStopPollInterval{20};
// A first line of --get-id longer than this is no ID; the reason shows its start.
constexpr std::size_t kShownAnswerLength = 64;

std::vector<std::string> ProcessIds(const std::vector<ProcessDetails>& processes) {
  std::vector<std::string> ids;
  for (const ProcessDetails& process : processes) {
    ids.push_back(std::to_string(process.pid));
  }
  return ids;
}

bool IsId(std::string_view text) {
  return (text.size() == 9 || text.size() == 10) &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string FirstLine(const std::string& text) {
  return std::string(TrimWhiteSpace(std::string_view(text).substr(0, text.find_first_of("\r\n"))));
}

long long Seconds(std::chrono::milliseconds duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

}  // namespace

std::string JobTarget::Domain() const { return job == LaunchdJob::Daemon ? "system" : "gui/" + std::to_string(user); }

std::string JobTarget::ServiceTarget() const { return Domain() + "/" + std::string(JobLabel(job)); }

JobTarget DaemonTarget() { return JobTarget{LaunchdJob::Daemon, 0}; }

JobTarget AgentTarget(uid_t user) { return JobTarget{LaunchdJob::Agent, user}; }

RustDeskService::RustDeskService(Logger logger, ProcessAsyncHelper& processRunner, ServiceLayout layout)
    : logger_(std::move(logger)),
      processRunner_(processRunner),
      layout_(std::move(layout)),
      paths_(layout_.applicationsFolder),
      launchctl_(processRunner, layout_.launchctl, layout_.launchctlLimit) {}

std::string RustDeskService::PropertyList(LaunchdJob job) const {
  return PathBelow(job == LaunchdJob::Daemon ? layout_.launchDaemonsFolder : layout_.launchAgentsFolder,
                   PropertyListName(job));
}

bool RustDeskService::HasPropertyList(LaunchdJob job) const {
  struct stat status {};
  return ::lstat(PropertyList(job).c_str(), &status) == 0;
}

std::optional<std::string> RustDeskService::WhyBundleIsNotRootOnly() const { return WhyNotRootOnly(Bundle()); }

bool RustDeskService::InstallPropertyLists() {
  const bool daemon = InstallPropertyList(layout_.launchDaemonsFolder, LaunchdJob::Daemon);
  const bool agent = InstallPropertyList(layout_.launchAgentsFolder, LaunchdJob::Agent);
  return daemon || agent;
}

bool RustDeskService::IsLoaded(const JobTarget& target) { return launchctl_.IsLoaded(target.ServiceTarget()); }

void RustDeskService::Enable(const JobTarget& target) { launchctl_.Enable(target.ServiceTarget()); }

bool RustDeskService::Bootstrap(const JobTarget& target, bool disabledIsFailure) {
  return launchctl_.Bootstrap(target.Domain(), PropertyList(target.job), disabledIsFailure);
}

void RustDeskService::Bootout(const JobTarget& target) { launchctl_.Bootout(target.ServiceTarget()); }

std::vector<ProcessDetails> RustDeskService::JobProcesses(const JobTarget& target) const {
  const std::string argument = target.job == LaunchdJob::Daemon ? "--service" : "--server";
  std::vector<ProcessDetails> processes = ProcessesOf(Executable());
  std::erase_if(processes, [&](const ProcessDetails& process) {
    return process.user != target.user || process.arguments.size() < 2 || process.arguments[1] != argument;
  });
  return processes;
}

std::vector<ProcessDetails> RustDeskService::WaitUntilEnded(std::vector<ProcessDetails> processes) const {
  const auto deadline = Clock::now() + layout_.jobEndLimit;
  for (;;) {
    std::erase_if(processes, [&](const ProcessDetails& process) { return !SameProcess(process); });
    const auto now = Clock::now();
    if (processes.empty() || now >= deadline) {
      return processes;
    }
    WaitUnlessStopped(std::min(kEndPollInterval, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
  }
}

std::vector<uid_t> RustDeskService::OtherSessionsWithAgents(uid_t user) const {
  std::set<uid_t> users;
  for (const ProcessDetails& process : ProcessesOf(Executable())) {
    if (process.user != 0 && process.user != user && process.arguments.size() >= 2 &&
        process.arguments[1] == "--server") {
      users.insert(process.user);
    }
  }
  return {users.begin(), users.end()};
}

void RustDeskService::EndStoppedRootAgents() const {
  std::vector<ProcessDetails> stopped = JobProcesses(AgentTarget(0));
  std::erase_if(stopped, [](const ProcessDetails& process) { return !process.stopped; });
  if (stopped.empty()) {
    return;
  }
  Signal(stopped, SIGKILL);
  logger_.LogInformation(
      "Ended RustDesk's agent as root (process ids {ProcessIds}), which a run that was killed had "
      "left stopped; launchd starts it again",
      {ProcessIds(stopped)});
}

void RustDeskService::RenameWhileRootAgentsAreHeld(const std::function<void()>& rename) const {
  const std::vector<ProcessDetails> agents = JobProcesses(AgentTarget(0));
  if (agents.empty()) {
    rename();
    return;
  }
  Signal(agents, SIGSTOP);
  // A signal stops a process only once it leaves the kernel: a save of its own under way ends first.
  const auto deadline = Clock::now() + layout_.agentStopLimit;
  while (Clock::now() < deadline && std::any_of(agents.begin(), agents.end(), [&](const ProcessDetails& agent) {
           const std::optional<ProcessDetails> now = SameProcess(agent);
           return now && !now->stopped;
         })) {
    std::this_thread::sleep_for(kStopPollInterval);
  }
  try {
    rename();
  } catch (...) {
    Signal(agents, SIGCONT);
    throw;
  }
  Signal(agents, SIGKILL);
  logger_.LogDebug(
      "Ended RustDesk's agent as root (process ids {ProcessIds}) once root's new settings were in "
      "place; launchd starts it again",
      {ProcessIds(agents)});
}

std::optional<ProcessDetails> RustDeskService::SameProcess(const ProcessDetails& process) const {
  std::optional<ProcessDetails> now = ProcessOf(process.pid, Executable());
  if (!now || now->user != process.user || now->startTime != process.startTime) {
    return std::nullopt;
  }
  return now;
}

void RustDeskService::Signal(const std::vector<ProcessDetails>& processes, int signal) const {
  for (const ProcessDetails& process : processes) {
    if (!SameProcess(process)) {
      continue;
    }
    ::kill(process.pid, signal);
    // The id may have passed to another process between the look and the signal: a stop is undone.
    if (signal == SIGSTOP && !SameProcess(process)) {
      ::kill(process.pid, SIGCONT);
    }
  }
}

IdReading RustDeskService::ReadId() {
  const auto deadline = Clock::now() + layout_.idLimit;
  std::optional<std::string> previous;
  std::string lastProblem;
  for (auto start = Clock::now(); start < deadline; start = Clock::now()) {
    std::string problem;
    const std::optional<std::string> id = AskForId(
        std::min(layout_.idCallLimit, std::chrono::ceil<std::chrono::milliseconds>(deadline - start)), problem);
    if (id && id == previous) {
      return {id, ""};
    }
    lastProblem = id && previous ? "the ID changed from " + *previous + " to " + *id : problem;
    previous = id;
    const auto next = std::min(start + layout_.idInterval, deadline);
    WaitUnlessStopped(std::chrono::ceil<std::chrono::milliseconds>(next - std::min(next, Clock::now())));
  }
  std::string reason = "no two calls of RustDesk --get-id in a row gave the same ID within " +
                       std::to_string(Seconds(layout_.idLimit)) + " seconds";
  if (!lastProblem.empty()) {
    reason += " (last: " + lastProblem + ")";
  }
  return {std::nullopt, reason};
}

std::optional<std::string> RustDeskService::AskForId(std::chrono::milliseconds limit, std::string& reason) {
  ProcessResult result;
  try {
    const std::optional<Account> root = AccountWithId(0);
    if (!root) {
      reason = "no account has the user id 0";
      return std::nullopt;
    }
    result = processRunner_.RunProcessAsync(layout_.env,
                                            {"-i", "HOME=" + root->home, "USER=" + root->name, "LOGNAME=" + root->name,
                                             "PATH=/usr/bin:/bin:/usr/sbin:/sbin", Executable(), "--get-id"},
                                            limit, false);
  } catch (const StopFailure&) {
    throw;
  } catch (const std::exception& failure) {
    reason = failure.what();
    return std::nullopt;
  }
  if (!result.ExitCode) {
    reason = "RustDesk --get-id did not end in time";
    return std::nullopt;
  }
  if (*result.ExitCode != 0) {
    reason = ToolFailureText(Executable(), result);
    return std::nullopt;
  }
  const std::string line = FirstLine(result.StandardOutput.value_or(""));
  if (!IsId(line)) {
    reason = "RustDesk --get-id printed '" + line.substr(0, kShownAnswerLength) + "', which is no ID";
    return std::nullopt;
  }
  return line;
}

}  // namespace Vantrell
