#include "config/settings_user.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace Vantrell {
namespace {

using std::nullopt;

// The accounts of a small Mac: root, the Setup Assistant's account, a daemon, two users and an
// account whose name is not one.
const std::map<std::string, Account> kAccounts = {
    {"root", {"root", 0, 0, "/var/root"}},
    {"_mbsetupuser", {"_mbsetupuser", 248, 248, "/var/setup"}},
    {"daemon", {"daemon", 1, 1, "/var/root"}},
    {"alice", {"alice", 502, 20, "/Users/alice"}},
    {"bob", {"bob", 503, 20, "/Volumes/Data/Bob Smith"}},
    {"_helper", {"_helper", 600, 20, "/var/empty"}},
    {"a/b", {"a/b", 700, 20, "/Users/ab"}},
};

struct ChoiceCase {
  const char* name;
  uid_t effectiveUid;
  std::optional<std::string> user;
  std::optional<std::string> sudoUser;
  std::optional<std::string> console;  // the account at the console, nullopt for nobody
  std::optional<std::string> chosen;   // nullopt: nobody
  SettingsUserSource source;
  // The Information entry's template, "" for none.
  const char* message;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

AccountLookups Lookups(const std::optional<std::string>& console, bool* consoleAsked) {
  return AccountLookups{
      .named = [](const std::string& name) -> std::optional<Account> {
        const auto found = kAccounts.find(name);
        return found != kAccounts.end() ? std::optional<Account>(found->second) : nullopt;
      },
      .withId = [](uid_t uid) -> std::optional<Account> {
        for (const auto& [name, account] : kAccounts) {
          if (account.uid == uid) {
            return account;
          }
        }
        return nullopt;
      },
      .atConsole = [console, consoleAsked]() -> std::optional<Account> {
        *consoleAsked = true;
        return console ? std::optional<Account>(kAccounts.at(*console)) : nullopt;
      },
  };
}

class SettingsUserChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SettingsUserChoice, PicksTheAccountWhoseSettingsAreWritten) {
  const ChoiceCase& c = GetParam();
  bool consoleAsked = false;
  const SettingsUser user =
      ChooseSettingsUser(UserEnvironment{.effectiveUid = c.effectiveUid, .user = c.user, .sudoUser = c.sudoUser},
                         Lookups(c.console, &consoleAsked));
  EXPECT_EQ(user.account ? std::optional<std::string>(user.account->name) : nullopt, c.chosen);
  if (user.account) {
    EXPECT_EQ(user.account->home, kAccounts.at(*c.chosen).home);
  }
  EXPECT_EQ(user.source, c.source);
  EXPECT_EQ(SettingsUserChoiceMessage(user, c.user), c.message);
  // The console is only asked about on a run as root for nobody in particular.
  if (c.effectiveUid != 0 || (c.user && !c.user->empty() && *c.user != "root")) {
    EXPECT_FALSE(consoleAsked);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsUserChoice,
    ::testing::Values(
        ChoiceCase{"RootConsoleUser", 0, "root", nullopt, "alice", "alice", SettingsUserSource::Console,
                   "USER is root; writing the settings of {User}, the user at the console"},
        ChoiceCase{"UnsetConsoleUser", 0, nullopt, "bob", "alice", "alice", SettingsUserSource::Console,
                   "USER is not set; writing the settings of {User}, the user at the console"},
        ChoiceCase{"EmptyConsoleUser", 0, "", nullopt, "bob", "bob", SettingsUserSource::Console,
                   "USER is empty; writing the settings of {User}, the user at the console"},
        ChoiceCase{"NobodyAtTheConsoleSudoUser", 0, "root", "bob", nullopt, "bob", SettingsUserSource::SudoUser,
                   "USER is root; writing the settings of {User}, the user who ran sudo"},
        ChoiceCase{"SudoUserRootIsNobody", 0, "root", "root", nullopt, nullopt, SettingsUserSource::Nobody,
                   "USER is root and nobody is logged in; only root's settings were written"},
        ChoiceCase{"EmptySudoUserIsNobody", 0, nullopt, "", nullopt, nullopt, SettingsUserSource::Nobody,
                   "USER is not set and nobody is logged in; only root's settings were written"},
        ChoiceCase{"SudoUserWithoutAccountIsNobody", 0, "", "carol", nullopt, nullopt, SettingsUserSource::Nobody,
                   "USER is empty and nobody is logged in; only root's settings were written"},
        ChoiceCase{"SudoUserSetupAssistantIsNobody", 0, "root", "_mbsetupuser", nullopt, nullopt,
                   SettingsUserSource::Nobody,
                   "USER is root and nobody is logged in; only root's settings were written"},
        ChoiceCase{"SudoUserDaemonIsNobody", 0, "root", "daemon", nullopt, nullopt, SettingsUserSource::Nobody,
                   "USER is root and nobody is logged in; only root's settings were written"},
        ChoiceCase{"SudoUserUnderscoreIsNobody", 0, "root", "_helper", nullopt, nullopt, SettingsUserSource::Nobody,
                   "USER is root and nobody is logged in; only root's settings were written"},
        ChoiceCase{"RootNamingSomeoneElse", 0, "bob", "alice", "alice", "bob", SettingsUserSource::User, ""},
        ChoiceCase{"RootNamingSetupAssistantIsNobody", 0, "_mbsetupuser", nullopt, nullopt, nullopt,
                   SettingsUserSource::Nobody,
                   "USER is _mbsetupuser, a system account, and nobody is logged in; only root's settings were "
                   "written"},
        ChoiceCase{"RootNamingADaemonIsNobodyWhoeverIsAtTheConsole", 0, "daemon", "bob", "alice", nullopt,
                   SettingsUserSource::Nobody,
                   "USER is daemon, a system account, and nobody is logged in; only root's settings were written"},
        ChoiceCase{"RootNamingAnUnderscoreAccountIsNobody", 0, "_helper", nullopt, nullopt, nullopt,
                   SettingsUserSource::Nobody,
                   "USER is _helper, a system account, and nobody is logged in; only root's settings were written"},
        ChoiceCase{"NotRootNamingASystemAccountKeepsIt", 502, "_mbsetupuser", nullopt, nullopt, "_mbsetupuser",
                   SettingsUserSource::User, ""},
        ChoiceCase{"NotRootKeepsUser", 502, "bob", "bob", "alice", "bob", SettingsUserSource::User, ""},
        ChoiceCase{"NotRootUserRootIsRoot", 502, "root", nullopt, "alice", "root", SettingsUserSource::User, ""},
        ChoiceCase{"NotRootUnsetIsTheEffectiveUser", 503, nullopt, "alice", "alice", "bob",
                   SettingsUserSource::EffectiveUser,
                   "USER is not set; writing the settings of {User}, the user this run runs as"},
        ChoiceCase{"NotRootEmptyIsTheEffectiveUser", 502, "", nullopt, nullopt, "alice",
                   SettingsUserSource::EffectiveUser,
                   "USER is empty; writing the settings of {User}, the user this run runs as"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& test) { return std::string(test.param.name); });

TEST(SettingsUserChoice, RefusesNamesThatAreNotAccountNamesAndUsersWithoutAccount) {
  struct Case {
    uid_t effectiveUid;
    std::optional<std::string> user;
    std::optional<std::string> sudoUser;
    std::optional<std::string> console;
    const char* failure;
  };
  const Case cases[] = {
      {0, "a/b", nullopt, nullopt, "USER 'a/b' is not an account name"},
      {502, "..", nullopt, nullopt, "USER '..' is not an account name"},
      {0, ".", nullopt, nullopt, "USER '.' is not an account name"},
      {0, "../alice", nullopt, nullopt, "USER '../alice' is not an account name"},
      {0, "/", nullopt, nullopt, "USER '/' is not an account name"},
      {0, "root", "..", nullopt, "SUDO_USER '..' is not an account name"},
      {0, nullopt, nullopt, "a/b", "The user at the console, 'a/b', is not an account name"},
      {0, "carol", nullopt, "alice", "USER 'carol' names no account"},
      {502, "carol", nullopt, nullopt, "USER 'carol' names no account"},
      {4000, nullopt, nullopt, nullopt, "No account has the user id 4000 of this run"},
  };
  for (const Case& c : cases) {
    bool consoleAsked = false;
    std::string failure;
    try {
      ChooseSettingsUser(UserEnvironment{.effectiveUid = c.effectiveUid, .user = c.user, .sudoUser = c.sudoUser},
                         Lookups(c.console, &consoleAsked));
    } catch (const std::exception& caught) {
      failure = caught.what();
    }
    EXPECT_EQ(failure, c.failure);
  }
}

}  // namespace
}  // namespace Vantrell
