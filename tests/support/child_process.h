#pragma once

// Runs a program as a child process for black-box tests and captures what it writes.
//
// Standard input is /dev/null. Standard output goes to a pipe, or, when terminalColumns is given,
// to a pseudo-terminal with that window size whose output processing is off (a line feed stays a
// line feed). Standard error always goes to its own pipe. Both are read while the child runs.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Vantrell::Testing {

struct ChildOptions {
  // argv[0]; the program path when empty.
  std::string programName;
  // Changes to this process's environment: a value sets the variable, none removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  std::optional<int> terminalColumns;
  // Standard output is a pipe whose reading end is already closed.
  bool brokenStandardOutput = false;
  // The child starts with no standard output at all.
  bool closedStandardOutput = false;
  // The child's current directory; this process's when empty.
  std::string workingDirectory;
  // The user and group ids the child runs as (this process must be root); this process's when absent.
  std::optional<std::pair<uid_t, gid_t>> account;
};

struct ChildResult {
  std::string standardOutput;
  std::string standardError;
  // The exit status, or none when a signal ended the child.
  std::optional<int> exitStatus;
  int signal = 0;
};

ChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                     const ChildOptions& options = {});

// The arguments as "[first] [second] ", for test messages: blanks and empty words stay visible.
std::string DescribeArguments(const std::vector<std::string>& arguments);

// A fresh directory under the system's temporary folder, removed with all it holds.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();

  const std::string& Path() const { return path_; }
  // Writes a file below the directory and returns its full path.
  std::string WriteFile(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace Vantrell::Testing
