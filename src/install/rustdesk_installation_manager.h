#pragma once

// Puts the pinned RustDesk release (1.2.7, aarch64) into /Applications unless a working copy is
// there. The probe runs the installed executable with "--version"; the download is the release disk
// image, verified against its published SHA-256 digest before it takes the image's name in /tmp;
// the install block attaches the image, replaces the bundle with the one inside it and always
// detaches the image again. Every tool runs through the process runner; every message goes through
// the installer's logger. The installer makes its HTTP client when the first download needs it, so a
// client that cannot be set up (libcurl missing or too old) fails that download, not the whole run,
// and owns it from then on.

#include <chrono>
#include <optional>
#include <string>

#include "build_settings.h"
#include "install/http_client.h"
#include "launcher/logging/logging.h"
#include "process/process_async_helper.h"

namespace Vantrell {

// The pinned release; the download address and the local image name are both built from these.
inline constexpr const char* kRustDeskVersion = "1.2.7";
inline constexpr const char* kRustDeskArchitecture = "aarch64";

// Where the installer works and how long it waits. The defaults are the installer's fixed values;
// only tests pass another layout, to run it against a temporary folder and a local server.
struct InstallerLayout {
  std::string probeExecutable = "/Applications/RustDesk.app/Contents/MacOS/RustDesk";
  std::string installedBundle = "/Applications/RustDesk.app";
  std::string copyTarget = "/Applications/";
  std::string imageFile = std::string("/tmp/rustdesk-") + kRustDeskVersion + "-" + kRustDeskArchitecture + ".dmg";
  std::string mountPoint = "/Volumes/RustDesk";
  std::string bundleInImage = mountPoint + "/RustDesk.app";
  std::string releaseBase =
      std::string("https://") + BuildSettings::kReleaseHost + "/rustdesk/rustdesk/releases/download/";
  std::string imageSha256 = BuildSettings::kRustDeskSha256;
  // Certificate authorities to trust (PEM); empty: the system's.
  std::string caCertificateFile;
  std::chrono::milliseconds probeTimeout{10000};
  std::chrono::milliseconds attachTimeout{10000};
  std::chrono::milliseconds toolTimeout{60000};
  std::chrono::milliseconds requestTimeout{100000};
};

class RustDeskInstallationManager {
 public:
  RustDeskInstallationManager(Logger logger, ProcessAsyncHelper& processRunner, InstallerLayout layout = {});

  // Installs unless a copy is installed and forceInstall is false. A failed download or
  // installation is logged and swallowed; a probe that cannot start the installed program throws.
  void DownloadAndInstallRustDeskIfNotInstalled(bool forceInstall);
  // True when the installed executable's output begins with "1.".
  bool IsRustDeskInstalled();
  // Download, attach, remove, copy, detach; any failure reaches the caller (after the detach).
  void DownloadAndInstallRustDeskDmg();
  std::string GetDownloadUrl() const;
  static std::string GetArchString();

 private:
  void InstallFromImage();
  void RunTool(const std::string& tool, const std::vector<std::string>& args, std::chrono::milliseconds timeout,
               bool timeoutCountsAsSuccess);

  Logger logger_;
  ProcessAsyncHelper& processRunner_;
  InstallerLayout layout_;
  std::optional<HttpClient> httpClient_;
};

}  // namespace Vantrell
