#pragma once

// The options the command line knows and the root command that holds them.
//
// CommandLineOptions::DefineGlobalOptions() is the option table: the system's options, --verbose
// (-v), --force-install and --install-service, one per parameter of the run handler and in its
// parameter order; the
// command line itself adds --version and --help behind them. An option's aliases are kept in their
// alias order, which breaks ties between correction suggestions. A default is either a truth value
// (shown "False") or a text read as a truth value when the option is read (shown as written, "true").

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "build_settings.h"

namespace Vantrell {

// What the command line calls when the arguments are in order, with each option's truth value;
// its integer is the exit status.
using RunHandler = std::function<int(bool verbose, bool forceInstall, bool installService)>;

template <typename Handler>
struct HandlerParameterCount;
template <typename... Parameters>
struct HandlerParameterCount<std::function<int(Parameters...)>>
    : std::integral_constant<size_t, sizeof...(Parameters)> {};

// The number of the system's options: one per parameter of the run handler.
inline constexpr size_t kSystemOptionCount = HandlerParameterCount<RunHandler>::value;

enum class OptionKind { TruthValue, Version, Help };

using OptionDefault = std::variant<bool, std::string>;

struct Option {
  std::vector<std::string> aliases;
  std::string description;
  OptionKind kind = OptionKind::TruthValue;
  std::optional<OptionDefault> defaultValue;

  bool HasAlias(std::string_view word) const;
  // The first alias that begins with "--".
  const std::string& LongAlias() const;
};

class CommandLineOptions {
 public:
  // The verbose option, the force-install option, then the install-service option.
  static std::array<Option, kSystemOptionCount> DefineGlobalOptions();
};

struct RootCommand {
  std::string name;
  std::string description;
  // The system's options in the order given, then --version, then --help.
  std::vector<Option> options;
  RunHandler handler;
};

// Adds --version and --help behind the given options.
RootCommand BuildRootCommand(std::string name, std::string description, std::vector<Option> options,
                             RunHandler handler);

// The file name of the path the program was started by, without extension and blanks.
std::string RootCommandName(std::string_view programPath);

// "true" or "false" in any letter case, with any white space around it.
std::optional<bool> ReadTruthValue(std::string_view word);

// The default as the help text shows it: "False" for the truth value, the text as written.
std::string DefaultText(const OptionDefault& value);
// The default as the run receives it.
bool DefaultTruthValue(const OptionDefault& value);

inline constexpr std::string_view kVersionText = BuildSettings::kVersion;

}  // namespace Vantrell
