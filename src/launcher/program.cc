/*
 * Turns the raw process arguments into one command-line call: argv[0] yields the root command's
 * name, the options and the handler are moved into that command, and the rest is invoked against
 * it.
 */
#include "launcher/program.h"

#include <csignal>

#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/command_line/command_line.h"

int Program::Main(int argc, char** argv, Vantrell::RunHandler handler) {
  // A closed standard output must be a write error, not the death of the process.
  std::signal(SIGPIPE, SIG_IGN);

  // argc may be 0 and argv[0] null, and a std::string must not be built from a null pointer.
  const std::string programPath = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  std::array<Vantrell::Option, Vantrell::kSystemOptionCount> options =
      Vantrell::CommandLineOptions::DefineGlobalOptions();
  const Vantrell::RootCommand root = Vantrell::BuildRootCommand(
      Vantrell::RootCommandName(programPath), "Vantrell",
      std::vector<Vantrell::Option>(std::make_move_iterator(options.begin()), std::make_move_iterator(options.end())),
      std::move(handler));
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.emplace_back(argv[i]);
  }
  return Vantrell::InvokeCommandLine(root, arguments);
}
