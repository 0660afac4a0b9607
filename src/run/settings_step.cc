#include "run/settings_step.h"

#include <unistd.h>

#include <exception>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "install/run_lock.h"
#include "process/process_list.h"
#include "system/accounts.h"
#include "system/stop_request.h"

namespace Vantrell {

namespace {

// One of RustDesk's jobs whose property list exists, and what this run knows and did of it.
struct Job {
  JobTarget target;
  bool loaded = false;
  // This run booted it out; it must be put back.
  bool stopped = false;
  // A bootout of it was under way when a stop request ended it.
  bool uncertain = false;
  // Its settings are this run's to write, so it may be restarted.
  bool restartable = false;
  // It could not be put back, which one Error said.
  bool lost = false;
};

std::string AccountNameOf(uid_t user) {
  try {
    if (const std::optional<Account> account = AccountWithId(user)) {
      return account->name;
    }
  } catch (...) {
  }
  return "uid " + std::to_string(user);
}

// Root's record of the settings RustDesk's jobs run with (config/rustdesk_config_manager.h): kept
// when they were applied while no job ran, removed when a job may have run on with others.
void KeepRecord(const Logger& logger, const RustDeskConfigManager& configManager, const RustDeskConfig& settings,
                const SettingsTargets& targets, bool applied) {
  try {
    if (applied) {
      configManager.RecordAppliedSettings(settings, targets);
    } else {
      configManager.ForgetAppliedSettings(targets);
    }
  } catch (...) {
    logger.LogWarning(
        "The record of the settings RustDesk runs with could not be kept, so the next run restarts "
        "RustDesk's service: {Reason}",
        {FailureText(std::current_exception())});
  }
}

// The steps of one run as root, under the lock.
class RootRun {
 public:
  RootRun(const Logger& logger, RustDeskConfigManager& configManager, RustDeskService& service,
          const RustDeskConfig& settings, const SettingsTargets& targets, bool installService)
      : logger_(logger),
        configManager_(configManager),
        service_(service),
        settings_(settings),
        targets_(targets),
        installService_(installService) {}

  SettingsOutcome Run(bool installed);

 private:
  bool InstallServiceFiles();
  void FindJobs();
  void StopLoadedJobs();
  void WaitForStoppedProcesses();
  void WarnOfOtherSessions() const;
  void WriteSettings(bool changed);
  void PutBack();
  void EnableJobs();
  void StartJobsNotLoaded();
  void Start(Job& job);
  void Fail(const std::exception_ptr& failure, std::string_view message, std::initializer_list<LogValue> values = {});

  const Logger& logger_;
  RustDeskConfigManager& configManager_;
  RustDeskService& service_;
  const RustDeskConfig& settings_;
  const SettingsTargets& targets_;
  bool installService_;
  std::vector<Job> jobs_;
  bool failed_ = false;
  // A job's processes may run on with the old settings: no record of them as applied.
  bool oldSettingsRunOn_ = false;
  std::vector<pid_t> runningDuringWrite_;
};

SettingsOutcome RootRun::Run(bool installed) {
  service_.EndStoppedRootAgents();
  const bool listsChanged = installService_ && InstallServiceFiles();
  const bool changed = installed || listsChanged || configManager_.SettingsDiffer(settings_, targets_);
  FindJobs();
  if (installService_) {
    EnableJobs();
  }
  try {
    if (changed) {
      StopLoadedJobs();
    }
    WriteSettings(changed);
  } catch (...) {
    PutBack();
    throw;
  }
  PutBack();
  StartJobsNotLoaded();
  if (installService_ && !failed_) {
    logger_.LogInformation("RustDesk's service is installed and started");
  }
  if (installService_ && !targets_.console) {
    logger_.LogInformation(
        "Nobody is logged in: RustDesk starts with the next login window or login (until then its daemon starts "
        "every few seconds and ends)");
  }
  return {changed, failed_, std::move(runningDuringWrite_)};
}

// launchd runs the bundle's executable as root: the lists go in only while root alone can change it.
bool RootRun::InstallServiceFiles() {
  if (const std::optional<std::string> reason = service_.WhyBundleIsNotRootOnly()) {
    logger_.Log(LogLevel::Error,
                "RustDesk's service was not installed: launchd would run {Bundle} as root, and root alone must be "
                "able to change it ({Reason}); --force-install true replaces it with a copy of root's",
                std::initializer_list<LogValue>{service_.Bundle(), *reason});
    failed_ = true;
    installService_ = false;
    return false;
  }
  try {
    return service_.InstallPropertyLists();
  } catch (...) {
    Fail(std::current_exception(), "RustDesk's service could not be installed and started");
    installService_ = false;
    return false;
  }
}

void RootRun::FindJobs() {
  if (service_.HasPropertyList(LaunchdJob::Daemon)) {
    jobs_.push_back(Job{.target = DaemonTarget(), .restartable = true});
  }
  // An agent is loaded only in the session of the user at the console.
  if (service_.HasPropertyList(LaunchdJob::Agent) && targets_.console) {
    const bool written = targets_.user.account && targets_.user.account->uid == targets_.console->uid;
    jobs_.push_back(Job{.target = AgentTarget(targets_.console->uid), .restartable = written});
  }
  std::erase_if(jobs_, [&](Job& job) {
    try {
      job.loaded = service_.IsLoaded(job.target);
      return false;
    } catch (const StopFailure&) {
      throw;
    } catch (...) {
      Fail(std::current_exception(), "launchd could not tell whether {Service} is loaded, so it was left as it is",
           {job.target.ServiceTarget()});
      oldSettingsRunOn_ = true;
      return true;
    }
  });
}

void RootRun::StopLoadedJobs() {
  for (Job& job : jobs_) {
    if (!job.loaded || !job.restartable) {
      continue;
    }
    job.uncertain = true;
    try {
      service_.Bootout(job.target);
      job.stopped = true;
    } catch (const StopFailure&) {
      throw;
    } catch (...) {
      Fail(std::current_exception(), "{Service} could not be stopped; the new settings were written all the same",
           {job.target.ServiceTarget()});
      oldSettingsRunOn_ = true;
    }
    job.uncertain = false;
  }
  WarnOfOtherSessions();
  WaitForStoppedProcesses();
}

void RootRun::WaitForStoppedProcesses() {
  std::vector<ProcessDetails> processes;
  for (const Job& job : jobs_) {
    if (job.stopped) {
      const std::vector<ProcessDetails> own = service_.JobProcesses(job.target);
      processes.insert(processes.end(), own.begin(), own.end());
    }
  }
  if (const std::vector<ProcessDetails> left = service_.WaitUntilEnded(std::move(processes)); !left.empty()) {
    std::vector<std::string> ids;
    for (const ProcessDetails& process : left) {
      ids.push_back(std::to_string(process.pid));
    }
    logger_.Log(LogLevel::Error,
                "RustDesk's processes {ProcessIds} still ran {Seconds} seconds after their jobs were stopped; the new "
                "settings were written all the same",
                std::initializer_list<LogValue>{
                    LogValue(std::move(ids)),
                    std::chrono::duration_cast<std::chrono::seconds>(service_.Layout().jobEndLimit).count()});
    failed_ = true;
    oldSettingsRunOn_ = true;
  }
}

void RootRun::WarnOfOtherSessions() const {
  const uid_t written = targets_.user.account ? targets_.user.account->uid : 0;
  std::vector<std::string> users;
  for (const uid_t user : service_.OtherSessionsWithAgents(written)) {
    users.push_back(AccountNameOf(user));
  }
  if (!users.empty()) {
    logger_.LogWarning(
        "RustDesk runs in the sessions of other users ({Users}) and keeps its old settings there until it starts "
        "again",
        {std::move(users)});
  }
}

void RootRun::WriteSettings(bool changed) {
  // The agent at the login window reads root's copy and launchd offers no way to stop it: it is held
  // while the copy is put in place.
  RenameGuard holdRootAgents;
  if (changed) {
    holdRootAgents = [this](const std::function<void()>& rename) { service_.RenameWhileRootAgentsAreHeld(rename); };
  }
  runningDuringWrite_ = ProcessIdsRunningFrom(service_.Bundle());
  configManager_.WriteConfig(settings_, targets_, holdRootAgents);
  if (changed) {
    KeepRecord(logger_, configManager_, settings_, targets_, !oldSettingsRunOn_);
  }
}

// Shielded from a stop: a job this run stopped must run again before the run ends.
void RootRun::PutBack() {
  const StopShield shield;
  for (Job& job : jobs_) {
    if (!job.stopped && !job.uncertain) {
      continue;
    }
    try {
      if (job.stopped || !service_.IsLoaded(job.target)) {
        service_.Bootstrap(job.target, true);
      }
    } catch (...) {
      Fail(std::current_exception(), "{Service} could not be started again", {job.target.ServiceTarget()});
      job.lost = true;
    }
    job.stopped = false;
    job.uncertain = false;
  }
}

void RootRun::EnableJobs() {
  for (const Job& job : jobs_) {
    try {
      service_.Enable(job.target);
    } catch (const StopFailure&) {
      throw;
    } catch (...) {
      Fail(std::current_exception(), "RustDesk's service could not be installed and started");
    }
  }
}

void RootRun::StartJobsNotLoaded() {
  for (Job& job : jobs_) {
    if (!job.loaded && !job.lost) {
      Start(job);
    }
  }
}

// A job disabled by an administrator stays so, unless the service is to be installed.
void RootRun::Start(Job& job) {
  try {
    job.loaded = service_.Bootstrap(job.target, installService_);
    if (!job.loaded) {
      logger_.LogInformation("{Service} is disabled, so it was left as it is", {job.target.ServiceTarget()});
    }
  } catch (const StopFailure&) {
    throw;
  } catch (...) {
    Fail(std::current_exception(),
         installService_ ? "RustDesk's service could not be installed and started" : "{Service} could not be started",
         {job.target.ServiceTarget()});
  }
}

void RootRun::Fail(const std::exception_ptr& failure, std::string_view message,
                   std::initializer_list<LogValue> values) {
  logger_.Log(LogLevel::Error, message, std::span<const LogValue>(values.begin(), values.size()), failure);
  failed_ = true;
}

}  // namespace

SettingsStep::SettingsStep(Logger logger, RustDeskConfigManager& configManager, RustDeskService& service)
    : logger_(std::move(logger)), configManager_(configManager), service_(service) {}

SettingsOutcome SettingsStep::Run(const RustDeskConfig& settings, bool installService, bool installed) {
  // Chosen before anything is stopped: a home that is not the account's fails the run at once.
  const SettingsTargets targets = configManager_.ChooseTargets();
  const bool hasService = service_.HasPropertyList(LaunchdJob::Daemon) || service_.HasPropertyList(LaunchdJob::Agent);
  if (::geteuid() != 0 || (!installService && !hasService)) {
    return RunWithoutService(settings, targets, hasService);
  }
  const SettingsOutcome outcome = RunAsRoot(settings, targets, installService, installed);
  ReportId();
  return outcome;
}

// No job of RustDesk's is this run's to stop: a run of another user's, or a Mac without the service.
SettingsOutcome SettingsStep::RunWithoutService(const RustDeskConfig& settings, const SettingsTargets& targets,
                                                bool hasService) {
  const bool changed = configManager_.SettingsDiffer(settings, targets);
  if (changed && hasService) {
    logger_.LogWarning(
        "RustDesk's service will replace these settings with the ones it runs with; run this as root to change them");
  }
  std::vector<pid_t> running = ProcessIdsRunningFrom(service_.Bundle());
  configManager_.WriteConfig(settings, targets, {});
  if (changed && !hasService) {
    KeepRecord(logger_, configManager_, settings, targets, true);
  }
  return {changed, false, std::move(running)};
}

SettingsOutcome SettingsStep::RunAsRoot(const RustDeskConfig& settings, const SettingsTargets& targets,
                                        bool installService, bool installed) {
  std::optional<LockFile> lock;
  try {
    lock.emplace(TakeRunLock(logger_, service_.Paths().lockFile, service_.Layout().applicationsFolder,
                             service_.Layout().lockLimit, "RustDesk's service was left as it is"));
  } catch (const StopFailure&) {
    throw;
  } catch (...) {
    logger_.LogError(std::current_exception(), "RustDesk's service could not be looked after");
    std::vector<pid_t> running = ProcessIdsRunningFrom(service_.Bundle());
    configManager_.WriteConfig(settings, targets, {});
    return {true, true, std::move(running)};
  }
  return RootRun(logger_, configManager_, service_, settings, targets, installService).Run(installed);
}

// The ID is for the device manager's log; whatever keeps it from being read changes no status.
void SettingsStep::ReportId() {
  IdReading reading;
  try {
    if (!service_.HasPropertyList(LaunchdJob::Daemon) || !service_.IsLoaded(DaemonTarget())) {
      return;
    }
    if (const std::optional<std::string> reason = service_.WhyBundleIsNotRootOnly()) {
      reading.reason = "root alone must be able to change " + service_.Bundle() + " before it is run (" + *reason + ")";
    } else {
      reading = service_.ReadId();
    }
  } catch (const StopFailure&) {
    throw;
  } catch (const std::exception& failure) {
    reading.reason = failure.what();
  }
  if (reading.id) {
    logger_.LogInformation("RustDesk ID: {Id}", {*reading.id});
  } else {
    logger_.LogWarning("RustDesk's ID could not be read: {Reason}", {reading.reason});
  }
}

}  // namespace Vantrell
