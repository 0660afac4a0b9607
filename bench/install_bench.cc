// The installer's verified download against curl -o as the floor: a 256 MiB body from the local
// HTTPS server into the image file, throughput and peak resident memory side by side. Then a
// 64 MiB image whose connection the server closes at half, resumed from there, against the same
// image downloaded without a break. Each download runs in a freshly started process so that its
// peak memory is its own.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/failure.h"
#include "figure.h"
#include "install/verified_download.h"
#include "support/https_fixture.h"
#include "system/http_client.h"
#include "system/sha256.h"

extern char** environ;

namespace {

constexpr std::size_t kBodySize = 256u << 20;
constexpr std::size_t kResumedSize = 64u << 20;
constexpr int kRounds = 5;
// A resumed 64 MiB download takes a tenth of a second: more rounds keep the machine's noise out.
constexpr int kResumeRounds = 9;

struct Run {
  double seconds;
  double peakMiB;
};

Run RunChild(std::vector<std::string> argv) {
  std::vector<char*> pointers;
  for (std::string& argument : argv) {
    pointers.push_back(argument.data());
  }
  pointers.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " failed");
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return {elapsed.count(), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

int Download(const std::string& url, const std::string& path, const std::string& digest, const std::string& ca) {
  try {
    Vantrell::HttpClient client(Vantrell::HttpClientSettings{.caCertificateFile = ca});
    Vantrell::DownloadVerified(client, url, path, digest);
    return 0;
  } catch (...) {
    std::fprintf(stderr, "%s\n", Vantrell::FailureText(std::current_exception()).c_str());
    return 1;
  }
}

// Writes size pseudo-random bytes (the same for the same size) to path; returns their digest.
std::string MakeBody(const std::string& path, std::size_t size) {
  std::ofstream body(path, std::ios::binary);
  Vantrell::Sha256 sha;
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> chunk(1 << 17);
  for (std::size_t written = 0; written < size; written += chunk.size() * sizeof(std::uint64_t)) {
    std::generate(chunk.begin(), chunk.end(), random);
    const std::span<const char> bytes(reinterpret_cast<const char*>(chunk.data()),
                                      chunk.size() * sizeof(std::uint64_t));
    sha.Update(bytes);
    body.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  return sha.FinishHex();
}

// The best of kResumeRounds of each: a download whose connection is closed at half (a route of its own
// per round, closed on its first request only) and resumed, and the same image in one go.
void ResumeAfterDrop() {
  std::string routes = "{";
  for (int round = 0; round < kResumeRounds; ++round) {
    routes += std::string(round == 0 ? "" : ",") + "\"/dropped-" + std::to_string(round) +
              ".dmg\": {\"file\": \"image.dmg\", \"close_at\": " + std::to_string(kResumedSize / 2) + ", \"times\": 1}";
  }
  routes += "}";
  const Vantrell::Testing::HttpsFixture https(routes);
  const std::string digest = MakeBody(https.served.Path() + "/image.dmg", kResumedSize);
  const std::string path = https.ImagePath();
  double resumedBest = 1e9, wholeBest = 1e9;
  for (int round = 0; round < kResumeRounds; ++round) {
    const auto download = [&](const std::string& name) {
      const double seconds =
          RunChild({"/proc/self/exe", "--download", https.Url(name), path, digest, https.server.CaFile()}).seconds;
      std::filesystem::remove(path);
      return seconds;
    };
    const std::string dropped = "/dropped-" + std::to_string(round) + ".dmg";
    if (round % 2 == 0) {
      resumedBest = std::min(resumedBest, download(dropped));
      wholeBest = std::min(wholeBest, download("/image.dmg"));
    } else {
      wholeBest = std::min(wholeBest, download("/image.dmg"));
      resumedBest = std::min(resumedBest, download(dropped));
    }
  }
  Vantrell::Bench::PrintFigure("install_download_resume_after_drop", resumedBest, "s", wholeBest);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--download") == 0) {
    return Download(argv[2], argv[3], argv[4], argv[5]);
  }
  const Vantrell::Testing::HttpsFixture https;
  const std::string digest = MakeBody(https.served.Path() + "/image.dmg", kBodySize);
  const std::string url = https.Url("/image.dmg");
  const std::string ours = https.ImagePath();
  const std::string theirs = https.downloads.Path() + "/curl.dmg";

  double oursBest = 1e9, curlBest = 1e9, oursPeak = 0, curlPeak = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Alternate which goes first, so that drift in the machine's load falls on both.
    const auto runInstaller = [&] {
      return RunChild({"/proc/self/exe", "--download", url, ours, digest, https.server.CaFile()});
    };
    const auto runCurl = [&] {
      return RunChild({"curl", "-sS", "--fail", "--cacert", https.server.CaFile(), "-o", theirs, url});
    };
    Run installer{}, curl{};
    if (round % 2 == 0) {
      installer = runInstaller();
      curl = runCurl();
    } else {
      curl = runCurl();
      installer = runInstaller();
    }
    oursBest = std::min(oursBest, installer.seconds);
    curlBest = std::min(curlBest, curl.seconds);
    oursPeak = std::max(oursPeak, installer.peakMiB);
    curlPeak = std::max(curlPeak, curl.peakMiB);
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
  }
  const double mebibytes = static_cast<double>(kBodySize) / (1024.0 * 1024.0);
  Vantrell::Bench::PrintFigure("install_download_256MiB_throughput", mebibytes / oursBest, "MiB/s",
                               mebibytes / curlBest);
  Vantrell::Bench::PrintFigure("install_download_256MiB_peak_rss", oursPeak, "MiB", curlPeak);
  ResumeAfterDrop();
  return 0;
}
