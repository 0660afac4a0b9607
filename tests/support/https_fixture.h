#pragma once

// Test support for downloads: the small test image with its digest, and the HTTPS fixture, a folder
// served by a local HTTPS server of its own beside an empty folder to download into. All of it is
// made with the fixture and removed with it.

#include <string>

#include "support/child_process.h"
#include "support/local_https_server.h"
#include "support/rustdesk_release_names.h"

namespace Vantrell::Testing {

// What the download tests serve as an image, and its SHA-256 digest.
inline constexpr const char* kImage = "Vantrell test disk image 1.2.7\n";
inline constexpr const char* kImageSha256 = "bc4366af116b73203b448043ce4e63502e9e1647505282a1bb2fda87ebcd8a84";

struct HttpsFixture {
  // routesJson: the routes of https_server.py, "{}" for none.
  explicit HttpsFixture(const std::string& routesJson = "{}") : server(served.Path(), routesJson) {}

  // The address of a path on the server.
  std::string Url(const std::string& path) const { return server.BaseUrl() + path; }
  // Where a download of the image goes: its release name in the download folder.
  std::string ImagePath() const { return downloads.Path() + "/" + RustDeskImageName(); }
  // Serves the image at a path of the server.
  void ServeImage(const std::string& path = "/image.dmg") const { WriteFile(served.Path() + path, kImage); }

  TemporaryDirectory served;
  TemporaryDirectory downloads;
  LocalHttpsServer server;
};

}  // namespace Vantrell::Testing
