// The check of an organisation's settings file before it goes into a package: reads FOLDER's
// config.json with the tool's own reader and prints what a run would log about it. Status 1 when
// that is an Error or a Warning (a run would then fall back on the built-in server or release) or
// the file is not trusted, 2 for a wrong call.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>

#include "base/failure.h"
#include "base/fd_io.h"
#include "config/rustdesk_config_manager.h"
#include "logging/logging.h"

int main(int argc, char** argv) {
  using namespace Vantrell;
  if (argc != 2) {
    std::cerr << "usage: vantrell_settings_check FOLDER\n";
    return 2;
  }
  std::FILE* capture = std::tmpfile();
  if (capture == nullptr) {
    std::cerr << "vantrell_settings_check: no temporary file for the log\n";
    return 2;
  }
  const int log = ::fileno(capture);
  LoggingOptions options;
  options.minimumLevel = LogLevel::Warning;
  options.outputDescriptor = log;
  options.colours = false;
  try {
    // The folders above are the build machine's, not the Mac's: only the file and its folder count.
    ConfigLayout layout;
    layout.settingsFolder = std::filesystem::canonical(argv[1]);
    layout.settingsCheckedBelow = layout.settingsFolder->parent_path();
    LoggingFacility logging(std::move(options));
    const RustDeskConfigManager reader(logging.GetLogger("Vantrell.RustDeskConfigManager"), std::move(layout));
    reader.GetConfig(reader.LoadSettings());
    logging.ShutDown();
  } catch (...) {
    std::cout << FailureText(std::current_exception()) << '\n';
    return 1;
  }
  std::string logged;
  if (::lseek(log, 0, SEEK_SET) != 0 || ReadToEnd(log, logged).error != 0) {
    std::cerr << "vantrell_settings_check: the log cannot be read back\n";
    return 2;
  }
  std::cout << logged;
  return logged.empty() ? 0 : 1;
}
