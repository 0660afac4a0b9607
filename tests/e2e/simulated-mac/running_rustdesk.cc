// The simulated Mac's RustDesk as it runs: a compiled program, so that its process shows it as the
// executable, as the real application's does (a script's process shows its interpreter).
// "--version" answers like the pinned RustDesk release. Without arguments it writes its process id and a line
// feed to standard output, closes it, and runs until it is killed.

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "build_settings.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts(Vantrell::BuildSettings::kRustDeskVersion);
    return 0;
  }
  std::printf("%d\n", static_cast<int>(::getpid()));
  if (std::fclose(stdout) != 0) {
    return 1;
  }
  for (;;) {
    ::pause();
  }
}
