// Feeds arbitrary bytes to the settings-file reader: it never throws, and it gives the record read,
// or the defaults with one problem: a refusal that names the place, or null. A release it gives is
// valid, and one that is not valid is named with its place. Every message is UTF-8, and the
// decoder always gives UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "base/utf8.h"
#include "config/settings_file.h"

namespace {

bool IsDigitsAndDots(std::string_view text) {
  return !text.empty() && text.front() != '.' && text.back() != '.' && text.find("..") == std::string_view::npos &&
         text.find_first_not_of("0123456789.") == std::string_view::npos;
}

bool IsSha256(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

bool IsExpected(const Vantrell::SettingsProblem& problem) {
  using Kind = Vantrell::SettingsProblem::Kind;
  const std::string_view message = problem.message;
  switch (problem.kind) {
    case Kind::Release:
      return message.starts_with(
                 "The \"release\" member of config.json is not valid, so the built-in release is "
                 "installed: line ") &&
             !problem.failure;
    case Kind::Null:
      return message == "config file deserialized to null, using default config" && !problem.failure;
    case Kind::Unreadable: {
      const std::string failure = Vantrell::FailureText(problem.failure);
      return message == "Error reading optional config file" &&
             std::string_view(failure).starts_with("Vantrell.JsonException: Invalid settings file at line ") &&
             Vantrell::DecodeUtf8Lossy(failure) == failure;
    }
    case Kind::Untrusted:
      break;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = Vantrell::DecodeWithByteOrderMark(bytes);
  if (Vantrell::DecodeUtf8Lossy(text) != text) {
    __builtin_trap();
  }
  const Vantrell::Settings settings = Vantrell::ReadSettings(bytes, "config.json");
  if (settings.problems.size() > 1) {
    __builtin_trap();
  }
  for (const Vantrell::SettingsProblem& problem : settings.problems) {
    if (!IsExpected(problem) || Vantrell::DecodeUtf8Lossy(problem.message) != problem.message ||
        (problem.kind != Vantrell::SettingsProblem::Kind::Release &&
         settings.server != Vantrell::DefaultRustDeskConfig())) {
      __builtin_trap();
    }
  }
  if (const auto& release = settings.release;
      release && (!IsDigitsAndDots(release->version) || !IsSha256(release->sha256Aarch64) ||
                  !IsSha256(release->sha256X86_64) || !settings.problems.empty())) {
    __builtin_trap();
  }
  return 0;
}
