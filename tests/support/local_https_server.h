#pragma once

// Test support: the local HTTPS server of https_server.py, run as a child process with a
// certificate authority made for it at start, and small file helpers. The server is stopped and
// its folder removed when the object goes away. Starting it removes the proxy variables from this
// process's environment, so its clients reach it directly.

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/child_process.h"

namespace Vantrell::Testing {

// Writes a file, making its folders; mode applies to the file.
void WriteFile(const std::string& path, const std::string& content, unsigned mode = 0644);
std::string ReadFile(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> FolderEntries(const std::string& folder);

class LocalHttpsServer {
 public:
  // root: the folder served; routesJson: the routes of https_server.py, "{}" for none.
  LocalHttpsServer(const std::string& root, const std::string& routesJson = "{}");
  ~LocalHttpsServer();
  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

  int Port() const noexcept { return port_; }
  // "https://127.0.0.1:PORT"
  std::string BaseUrl() const;
  // The certificate authority that signed the server's certificate.
  std::string CaFile() const;
  // One JSON line per request received so far: {"method", "path", "headers"}.
  std::vector<std::string> RequestLog() const;

 private:
  TemporaryDirectory work_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace Vantrell::Testing
