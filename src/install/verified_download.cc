#include "install/verified_download.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/vantrell_exception.h"
#include "system/sha256.h"
#include "system/staged_file.h"
#include "system/system_proxy.h"

namespace Vantrell {
namespace {

// Writes the body into the staged file and hashes it on a thread of its own, so that neither slows
// the receiving of the body. At most kPending pieces wait, which keeps memory flat. A failure of
// the worker reaches the receiving side at its next piece, which ends the transfer.
class BackgroundImageWriter {
 public:
  explicit BackgroundImageWriter(std::string path) : path_(std::move(path)), worker_([this] { Work(); }) {}
  ~BackgroundImageWriter() { Stop(); }
  BackgroundImageWriter(const BackgroundImageWriter&) = delete;
  BackgroundImageWriter& operator=(const BackgroundImageWriter&) = delete;

  void Write(std::span<const char> bytes) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return pending_.size() < kPending || failure_; });
    if (failure_) {
      std::rethrow_exception(failure_);
    }
    // Created with the first byte of a success response, never before.
    if (!file_) {
      file_.emplace(path_);
    }
    std::vector<char> piece;
    if (!spare_.empty()) {
      piece = std::move(spare_.back());
      spare_.pop_back();
    }
    piece.assign(bytes.begin(), bytes.end());
    pending_.push_back(std::move(piece));
    work_.notify_one();
  }

  // Waits for the pieces before to be written, then empties the file and starts the digest again.
  void Restart() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return (pending_.empty() && !writing_) || failure_; });
    if (failure_) {
      std::rethrow_exception(failure_);
    }
    if (file_) {
      file_->Restart();
    }
    digest_.emplace();
  }

  // Waits for every piece to be written; returns the digest of the whole body.
  std::string Finish() {
    Stop();
    if (failure_) {
      std::rethrow_exception(failure_);
    }
    if (!file_) {
      file_.emplace(path_);
    }
    return digest_->FinishHex();
  }

  void Commit() { file_->Commit(); }

 private:
  static constexpr std::size_t kPending = 8;

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return !pending_.empty() || stopping_; });
      if (pending_.empty() || failure_) {
        return;
      }
      std::vector<char> piece = std::move(pending_.front());
      pending_.pop_front();
      writing_ = true;
      lock.unlock();
      std::exception_ptr failure;
      try {
        file_->Write(piece);
        digest_->Update(piece);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      writing_ = false;
      failure_ = failure;
      spare_.push_back(std::move(piece));
      room_.notify_one();
    }
  }

  void Stop() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_one();
    if (worker_.joinable()) {
      worker_.join();
    }
  }

  std::string path_;
  std::optional<StagedFile> file_;
  std::optional<Sha256> digest_{std::in_place};
  std::exception_ptr failure_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::deque<std::vector<char>> pending_;
  std::vector<std::vector<char>> spare_;
  bool stopping_ = false;
  bool writing_ = false;
  std::thread worker_;
};

// "12.3": mebibytes with one decimal.
std::string MebibyteText(std::uint64_t bytes) {
  const std::uint64_t tenths = (bytes * 10 + 512 * 1024) / (1024 * 1024);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

void DownloadVerified(HttpClient& client, const std::string& url, const std::string& path,
                      std::string_view expectedSha256, const DownloadWatch& watch) {
  StagedFile::RemoveLeftovers(path);
  BackgroundImageWriter writer(path);
  client.Get(url, DownloadReceiver{
                      .body = [&](std::span<const char> bytes) { writer.Write(bytes); },
                      .restart = [&] { writer.Restart(); },
                      .progress = watch.progress,
                      .retry = watch.retry,
                  });
  const std::string actual = writer.Finish();
  if (!EqualsIgnoringCase(actual, expectedSha256)) {
    throw VantrellException("The SHA-256 digest of the download from " + url + " is " + actual + ", but " +
                            std::string(expectedSha256) + " was expected");
  }
  writer.Commit();
}

HttpClientSettings ImageDownloadSettings(std::string caCertificateFile, std::chrono::milliseconds timeout) {
  return HttpClientSettings{
      .caCertificateFile = std::move(caCertificateFile),
      .timeout = timeout,
      .maxBodyBytes = std::uint64_t{1} << 30,
      .stallTimeout = std::chrono::seconds(30),
      .maxAttempts = 4,
      .progressInterval = std::chrono::seconds(30),
  };
}

void LogDownloadProgress(const Logger& logger, const DownloadProgress& progress) {
  if (progress.total && *progress.total > 0) {
    logger.LogInformation(
        "Downloaded {Received} of {Total} MiB ({Percent}%)",
        {MebibyteText(progress.received), MebibyteText(*progress.total), progress.received * 100 / *progress.total});
  } else {
    logger.LogInformation("Downloaded {Received} MiB", {MebibyteText(progress.received)});
  }
}

VerifiedDownloader::VerifiedDownloader(Logger logger, HttpClientSettings settings)
    : logger_(std::move(logger)), settings_(std::move(settings)) {}

void VerifiedDownloader::Download(const std::string& url, const std::string& path, std::string_view expectedSha256) {
  DownloadVerified(Client(), url, path, expectedSha256,
                   DownloadWatch{
                       .progress = [this](const DownloadProgress& progress) { LogDownloadProgress(logger_, progress); },
                       .retry =
                           [this](const DownloadRetry& retry) {
                             logger_.LogDebug(
                                 "Download attempt {Attempt} of {Attempts} from byte {Offset}: the previous "
                                 "attempt ended: {Reason}",
                                 {retry.attempt, retry.maxAttempts, retry.fromByte, retry.reason});
                           },
                   });
}

HttpClient& VerifiedDownloader::Client() {
  if (client_) {
    return *client_;
  }
  client_.emplace(settings_);
  if (const std::string& warning = HttpClient::TrustWarning(); !warning.empty()) {
    logger_.LogWarning(warning);
  }
  if (const std::string warning = UnfollowedProxyWarning(ReadSystemProxySettings(), EnvironmentNamesHttpsProxy());
      !warning.empty()) {
    logger_.LogWarning(warning);
  }
  return *client_;
}

}  // namespace Vantrell
