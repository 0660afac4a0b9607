#include "config/settings_user.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Vantrell {
namespace {

using std::nullopt;

struct ChoiceCase {
  const char* name;
  bool root;
  std::optional<std::string> user;
  std::optional<std::string> sudoUser;
  std::optional<std::string> console;
  std::optional<std::string> chosen;
  SettingsUserSource source;
  // The Information entry's template, "" for none.
  const char* message;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

class SettingsUserChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SettingsUserChoice, PicksTheUserWhoseSettingsAreWritten) {
  const ChoiceCase& c = GetParam();
  bool consoleAsked = false;
  const SettingsUser user = ChooseSettingsUser(UserEnvironment{
      .runsAsRoot = c.root,
      .user = c.user,
      .sudoUser = c.sudoUser,
      .consoleUser =
          [&] {
            consoleAsked = true;
            return c.console;
          },
  });
  EXPECT_EQ(user.name, c.chosen);
  EXPECT_EQ(user.source, c.source);
  EXPECT_EQ(SettingsUserChoiceMessage(user, c.user), c.message);
  // The console is only asked about on a run as root for nobody in particular.
  if (!c.root || (c.user && !c.user->empty() && *c.user != "root")) {
    EXPECT_FALSE(consoleAsked);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsUserChoice,
    ::testing::Values(
        ChoiceCase{"RootConsoleUser", true, "root", nullopt, "alice", "alice", SettingsUserSource::Console,
                   "USER is root; writing the settings of {User}, the user at the console"},
        ChoiceCase{"UnsetConsoleUser", true, nullopt, "bob", "alice", "alice", SettingsUserSource::Console,
                   "USER is not set; writing the settings of {User}, the user at the console"},
        ChoiceCase{"EmptyConsoleUser", true, "", nullopt, "alice", "alice", SettingsUserSource::Console,
                   "USER is empty; writing the settings of {User}, the user at the console"},
        ChoiceCase{"NobodyAtTheConsoleSudoUser", true, "root", "bob", nullopt, "bob", SettingsUserSource::SudoUser,
                   "USER is root; writing the settings of {User}, the user who ran sudo"},
        ChoiceCase{"SudoUserRootIsNoChoice", true, "root", "root", nullopt, "root", SettingsUserSource::User, ""},
        ChoiceCase{"EmptySudoUserIsNoChoice", true, nullopt, "", nullopt, nullopt, SettingsUserSource::User, ""},
        ChoiceCase{"NeitherKeepsUser", true, "", nullopt, nullopt, "", SettingsUserSource::User, ""},
        ChoiceCase{"RootNamingSomeoneElse", true, "carol", "bob", "alice", "carol", SettingsUserSource::User, ""},
        ChoiceCase{"NotRootKeepsUser", false, "root", "bob", "alice", "root", SettingsUserSource::User, ""},
        ChoiceCase{"NotRootUnset", false, nullopt, "bob", "alice", nullopt, SettingsUserSource::User, ""}),
    [](const ::testing::TestParamInfo<ChoiceCase>& test) { return std::string(test.param.name); });

TEST(CheckAccountName, RefusesNamesThatAreNotPlainAccountNames) {
  struct Case {
    SettingsUser user;
    const char* failure;  // "" when the name passes
  };
  const Case cases[] = {
      {{"alice", SettingsUserSource::User}, ""},
      {{"J\xC3\xBCrgen M", SettingsUserSource::User}, ""},
      {{"", SettingsUserSource::User}, ""},
      {{nullopt, SettingsUserSource::User}, ""},
      {{"...", SettingsUserSource::User}, ""},
      {{"a/b", SettingsUserSource::User}, "USER 'a/b' is not an account name"},
      {{"/", SettingsUserSource::User}, "USER '/' is not an account name"},
      {{"../alice", SettingsUserSource::User}, "USER '../alice' is not an account name"},
      {{".", SettingsUserSource::User}, "USER '.' is not an account name"},
      {{"..", SettingsUserSource::User}, "USER '..' is not an account name"},
      {{"..", SettingsUserSource::SudoUser}, "SUDO_USER '..' is not an account name"},
      {{"x/y", SettingsUserSource::Console}, "The user at the console, 'x/y', is not an account name"},
  };
  for (const Case& c : cases) {
    std::string failure;
    try {
      CheckAccountName(c.user);
    } catch (const std::exception& caught) {
      failure = caught.what();
    }
    EXPECT_EQ(failure, c.failure) << c.user.name.value_or("(unset)");
  }
}

}  // namespace
}  // namespace Vantrell
