/*
 * Carries a ParseResult through a fixed chain of steps to an exit status. RunSteps tries the steps
 * in order and most of them end the run with their own answer; the handler is called when none
 * did. Failures travel as exceptions, including failed writes, which the local Write turns into a
 * Failure, and ProcessParseResult catches them all, reports them and returns 1. Output made of
 * several parts is written under a single ConsoleLock.
 */
#include "launcher/command_line/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <limits>
#include <utility>

#include "base/failure.h"
#include "base/text.h"
#include "console/console.h"
#include "launcher/command_line/completions.h"
#include "launcher/command_line/help_text.h"
#include "launcher/command_line/parse_diagram.h"
#include "launcher/command_line/suggestions.h"

namespace Vantrell {

namespace {

void Write(ConsoleLock& console, ConsoleStream stream, std::string_view text) {
  if (!console.Write(stream, text)) {
    // Saved first, because building the message can itself change errno.
    const int error = errno;
    throw Failure(FailureType::kIOException,
                  std::string("Cannot write to ") +
                      (stream == ConsoleStream::StandardOutput ? "standard output" : "standard error") + ": " +
                      std::strerror(error));
  }
}

void WriteOutput(std::string_view text) {
  ConsoleLock console;
  Write(console, ConsoleStream::StandardOutput, text);
}

std::optional<size_t> FindOption(const RootCommand& root, OptionKind kind) {
  for (size_t option = 0; option < root.options.size(); ++option) {
    if (root.options[option].kind == kind) {
      return option;
    }
  }
  return std::nullopt;
}

bool IsGiven(const RootCommand& root, const ParseResult& result, OptionKind kind) {
  const std::optional<size_t> option = FindOption(root, kind);
  return option && result.options[*option].given;
}

// Splits each value at its first '=', so "A=B=C" sets A to "B=C". Values without '=' or with a
// blank name are skipped, and a blank setting removes the variable. Values are applied in order,
// so the last one for a name wins.
void ApplyEnvironmentDirective(const ParseResult& result) {
  const std::vector<std::string>* values = result.Directive("env");
  if (values == nullptr) {
    return;
  }
  for (const std::string& value : *values) {
    const size_t equals = value.find('=');
    if (equals == std::string::npos) {
      continue;
    }
    const std::string name(TrimWhiteSpace(std::string_view(value).substr(0, equals)));
    const std::string setting(TrimWhiteSpace(std::string_view(value).substr(equals + 1)));
    if (name.empty()) {
      continue;
    }
    if (setting.empty()) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), setting.c_str(), 1);
    }
  }
}

// The error lines in red on standard error, then the help text; one lock for all of it.
void ReportErrors(const RootCommand& root, const ParseResult& result) {
  std::string lines;
  for (const ParseError& error : result.errors) {
    lines += error.message + "\n";
  }
  lines += "\n";
  // Built before anything is written, so a failure here leaves no half-finished report.
  const std::string help = HelpText(root, HelpWidth());
  ConsoleLock console;
  const bool colours = ColoursAllowed();
  if (colours) {
    Write(console, ConsoleStream::StandardOutput, std::string(kResetColours) + std::string(kRedForeground));
  }
  Write(console, ConsoleStream::StandardError, lines);
  if (colours) {
    Write(console, ConsoleStream::StandardOutput, kResetColours);
  }
  Write(console, ConsoleStream::StandardOutput, help);
}

// The guard's report must not fail in turn: it writes what it can.
void ReportFailure(const std::exception_ptr& failure) {
  const std::string text = "Unhandled exception: " + FailureText(failure) + "\n";
  ConsoleLock console;
  const bool colours = ColoursAllowed();
  if (colours) {
    // Calls the console directly and ignores the result; the throwing Write would send a new
    // exception out of the catch block.
    console.Write(ConsoleStream::StandardOutput, std::string(kResetColours) + std::string(kRedForeground));
  }
  console.Write(ConsoleStream::StandardError, text);
  if (colours) {
    console.Write(ConsoleStream::StandardOutput, kResetColours);
  }
}

// The handler's parameters are bound by position to the system's options, which lead the root's.
template <size_t... Option>
int CallHandler(const RootCommand& root, const ParseResult& result, std::index_sequence<Option...>) {
  // Expands to one argument per index: option 0 becomes verbose and option 1 forceInstall. The
  // root must therefore hold at least that many options, in the handler's parameter order.
  return root.handler(OptionTruthValue(root, result, Option)...);
}

int RunSteps(const RootCommand& root, const ParseResult& result) {
  // Comes first so that every later step, the handler included, runs with the changed environment.
  ApplyEnvironmentDirective(result);
  // No shell-completion registration: nothing is offered, printed or written for it.

  if (result.Directive("parse") != nullptr) {
    WriteOutput(ParseDiagram(root, result) + "\n");
    // The diagram is printed for faulty input too; only the status tells the difference.
    return result.HasErrors() ? 1 : 0;
  }
  if (const std::vector<std::string>* values = result.Directive("suggest")) {
    // A directive without a value puts the cursor at 0. An unreadable value throws, which ends in
    // the guard with status 1.
    const size_t cursor = values->empty() ? 0 : ReadCursorPosition(values->front());
    // The text to complete is the last word read, so a shell passes its whole line as one
    // argument. The list holds at least the root word, so back() is valid.
    WriteOutput(CompletionCandidates(root, result.words.back(), cursor));
    return 0;
  }
  // Does not end the run: the suggestions are printed ahead of the version, the help or the error
  // report.
  if (!result.unmatched.empty()) {
    const std::string suggestions = CorrectionSuggestions(root, result.unmatched);
    if (!suggestions.empty()) {
      WriteOutput(suggestions);
    }
  }
  if (const std::optional<size_t> version = FindOption(root, OptionKind::Version);
      version && result.options[*version].given) {
    // Checks errors of the version option alone. "--version --help" is refused, whereas "--version
    // extra" still prints the version, since an unmatched word is a root error.
    if (result.HasOptionError(*version)) {
      ReportErrors(root, result);
      return 1;
    }
    WriteOutput(std::string(kVersionText) + "\n");
    return 0;
  }
  // Tested before the errors, so a request for help is answered with status 0 even when other
  // words were wrong.
  if (IsGiven(root, result, OptionKind::Help)) {
    WriteOutput(HelpText(root, HelpWidth()));
    return 0;
  }
  if (result.HasErrors()) {
    ReportErrors(root, result);
    return 1;
  }
  if (!root.handler) {
    return 0;
  }
  return CallHandler(root, result, std::make_index_sequence<kSystemOptionCount>());
}

}  // namespace

size_t ReadCursorPosition(const std::string& value) {
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
    throw Failure(FailureType::kFormatException, "The cursor position '" + value + "' is not a whole number.");
  }
  size_t position = 0;
  for (char digit : value) {
    const auto next = static_cast<size_t>(digit - '0');
    // Positions beyond the end of any text all mean the end.
    if (position > (std::numeric_limits<size_t>::max() - next) / 10) {
      return std::numeric_limits<size_t>::max();
    }
    // The check above guarantees that this cannot wrap round. "27" goes from 0 to 2 to 27.
    position = position * 10 + next;
  }
  return position;
}

int ProcessParseResult(const RootCommand& root, const ParseResult& result) {
  try {
    return RunSteps(root, result);
  } catch (...) {
    ReportFailure(std::current_exception());
    return 1;
  }
}

int InvokeCommandLine(const RootCommand& root, const std::vector<std::string>& arguments) {
  return ProcessParseResult(root, ReadArguments(root, arguments));
}

}  // namespace Vantrell
