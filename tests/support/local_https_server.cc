#include "support/local_https_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace Vantrell::Testing {

void WriteFile(const std::string& path, const std::string& content, unsigned mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file) {
      throw std::runtime_error("cannot write " + path);
    }
  }
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error("cannot read " + path);
  }
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

LocalHttpsServer::LocalHttpsServer(const std::string& root, const std::string& routesJson) {
  // The test's clients must reach this server directly, never through a proxy of the machine
  // running the tests; each test case runs in a process of its own, so this stays in the test.
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
  const std::string folder = work_.Path();
  const std::string support = std::string(VANTRELL_SOURCE_DIR) + "/tests/support";
  if (RunChild("/bin/bash", {support + "/make_test_ca.sh", folder}).exitStatus != 0) {
    throw std::runtime_error("make_test_ca.sh failed");
  }
  WriteFile(folder + "/routes.json", routesJson);
  const std::string portFile = folder + "/port";
  std::vector<std::string> argv = {"python3",  support + "/https_server.py", "--cert",      folder + "/server.pem",
                                   "--key",    folder + "/server.key",       "--root",      root,
                                   "--routes", folder + "/routes.json",      "--port-file", portFile,
                                   "--log",    folder + "/requests.log"};
  std::vector<char*> pointers;
  for (std::string& argument : argv) {
    pointers.push_back(argument.data());
  }
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int error = posix_spawnp(&pid_, "python3", &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot start https_server.py");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(portFile)) {
    if (std::chrono::steady_clock::now() > deadline || waitpid(pid_, nullptr, WNOHANG) != 0) {
      throw std::runtime_error("https_server.py did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  port_ = std::stoi(ReadFile(portFile));
}

LocalHttpsServer::~LocalHttpsServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

std::string LocalHttpsServer::BaseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string LocalHttpsServer::CaFile() const { return work_.Path() + "/ca.pem"; }

std::vector<std::string> LocalHttpsServer::RequestLog() const {
  std::vector<std::string> lines;
  std::ifstream file(work_.Path() + "/requests.log");
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace Vantrell::Testing
