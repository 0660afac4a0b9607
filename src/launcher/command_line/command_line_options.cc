#include "launcher/command_line/command_line_options.h"

#include <algorithm>

#include "base/text.h"

namespace Vantrell {

// The comparison is exact, so "-V" does not match "-v".
bool Option::HasAlias(std::string_view word) const {
  return std::find(aliases.begin(), aliases.end(), word) != aliases.end();
}

// For the help option this skips "-h" and "/h" and returns "--help". Without such an alias the
// first one is returned, so the list must not be empty.
const std::string& Option::LongAlias() const {
  for (const std::string& alias : aliases) {
    if (alias.starts_with("--")) {
      return alias;
    }
  }
  return aliases.front();
}

std::array<Option, kSystemOptionCount> CommandLineOptions::DefineGlobalOptions() {
  Option verbose{{"--verbose", "-v"}, "Verbose output", OptionKind::TruthValue, OptionDefault(false)};
  Option forceInstall{{"--force-install"},
                      "Force install even if RustDesk already is installed",
                      OptionKind::TruthValue,
                      OptionDefault(std::string("true"))};
  Option installService{{"--install-service"},
                        "Install and start RustDesk's background service (root only)",
                        OptionKind::TruthValue,
                        OptionDefault(std::string("false"))};
  return {std::move(verbose), std::move(forceInstall), std::move(installService)};
}

RootCommand BuildRootCommand(std::string name, std::string description, std::vector<Option> options,
                             RunHandler handler) {
  // Appended behind the given options so that their indexes stay the same.
  options.push_back(Option{{"--version"}, "Show version information", OptionKind::Version, std::nullopt});
  options.push_back(
      Option{{"-h", "/h", "--help", "-?", "/?"}, "Show help and usage information", OptionKind::Help, std::nullopt});
  return RootCommand{std::move(name), std::move(description), std::move(options), std::move(handler)};
}

std::string RootCommandName(std::string_view programPath) {
  // Without a slash, npos + 1 wraps to 0 and the whole path is the file name. "/opt/my
  // tool.v2.bin" becomes "mytool.v2": one extension goes, then the blanks.
  std::string_view fileName = programPath.substr(programPath.find_last_of('/') + 1);
  const size_t dot = fileName.find_last_of('.');
  if (dot != std::string_view::npos) {
    fileName = fileName.substr(0, dot);
  }
  std::string name;
  for (char c : fileName) {
    if (c != ' ') {
      name += c;
    }
  }
  return name;
}

std::optional<bool> ReadTruthValue(std::string_view word) {
  const std::string_view trimmed = TrimWhiteSpace(word);
  if (EqualsIgnoringCase(trimmed, "true")) {
    return true;
  }
  if (EqualsIgnoringCase(trimmed, "false")) {
    return false;
  }
  return std::nullopt;
}

std::string DefaultText(const OptionDefault& value) {
  if (const bool* truth = std::get_if<bool>(&value)) {
    return *truth ? "True" : "False";
  }
  return std::get<std::string>(value);
}

bool DefaultTruthValue(const OptionDefault& value) {
  if (const bool* truth = std::get_if<bool>(&value)) {
    return *truth;
  }
  // Text that is neither "true" nor "false" counts as false.
  return ReadTruthValue(std::get<std::string>(value)).value_or(false);
}

}  // namespace Vantrell
