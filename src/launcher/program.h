#pragma once

// The process entry: builds the root command with the system's options, binds the run
// handler and invokes the command line with the process arguments. Its integer is the exit
// status, so a run handler's -1 reaches the shell as 255.

#include "launcher/command_line/command_line_options.h"

class Program {
 public:
  // An empty handler makes an argument list without errors end with 0.
  static int Main(int argc, char** argv, Vantrell::RunHandler handler);
};
