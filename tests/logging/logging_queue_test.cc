// The queue of the logging facility under load, when full, and when its output breaks.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "logging/logging.h"

namespace Vantrell {
namespace {

using namespace std::chrono_literals;

class Pipe {
 public:
  Pipe() {
    int ends[2];
    if (pipe(ends) != 0 || fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    read_ = ends[0];
    write_ = ends[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int ReadEnd() const { return read_; }
  int WriteEnd() const { return write_; }
  void CloseRead() { CloseEnd(read_); }
  void CloseWrite() { CloseEnd(write_); }
  // For a writer that was left behind: nothing orders its last write before a close.
  void LeaveWriteEndOpen() { write_ = -1; }

  // Everything until every write end is closed.
  std::string ReadAll() const {
    std::string text;
    char buffer[65536];
    for (;;) {
      const ssize_t got = read(read_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        return text;
      }
      text.append(buffer, static_cast<size_t>(got));
    }
  }

 private:
  static void CloseEnd(int& end) {
    if (end >= 0) {
      close(end);
      end = -1;
    }
  }
  int read_ = -1;
  int write_ = -1;
};

LoggingOptions OptionsFor(int descriptor) {
  LoggingOptions options;
  options.outputDescriptor = descriptor;
  options.colours = false;
  options.clock = [] { return std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 55)); };
  return options;
}

// The message lines of the entries in `text`, without their six blanks.
std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> messages;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("      ", 0) == 0) {
      messages.push_back(line.substr(6));
    }
  }
  return messages;
}

// Threads named by the writer; counted through /proc, so only where there is one.
int WriterThreads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    count += name == "Console logger " ? 1 : 0;
  }
  return count;
}

bool WaitForWriterThreads(int expected) {
  for (int attempt = 0; attempt < 30000; ++attempt) {
    if (WriterThreads() == expected) {
      return true;
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

class LoggingQueue : public ::testing::Test {
 protected:
  // As in the program: a write to a broken pipe is an error, not the end of the process.
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
};

TEST_F(LoggingQueue, SeveralThreadsAgainstASlowReaderLoseNothingAndKeepTheirOrder) {
  constexpr int kThreads = 4;
  constexpr int kEntriesEach = 3000;
  Pipe pipe;
  std::future<std::string> received;
  {
    LoggingFacility facility(OptionsFor(pipe.WriteEnd()));
    const Logger logger = facility.GetLogger("Vantrell.App");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&logger, t] {
        for (int n = 0; n < kEntriesEach; ++n) {
          logger.LogInformation("thread {Thread} entry {Number}", {t, n});
        }
      });
    }
    // Nobody reads for a while: the pipe fills, then the queue, then the callers wait.
    std::this_thread::sleep_for(300ms);
    received = std::async(std::launch::async, [&pipe] { return pipe.ReadAll(); });
    for (std::thread& thread : threads) {
      thread.join();
    }
  }
  pipe.CloseWrite();
  const std::vector<std::string> messages = Messages(received.get());
  ASSERT_EQ(messages.size(), static_cast<size_t>(kThreads * kEntriesEach));
  std::vector<int> next(kThreads, 0);
  for (const std::string& message : messages) {
    int thread = -1;
    int number = -1;
    ASSERT_EQ(std::sscanf(message.c_str(), "thread %d entry %d", &thread, &number), 2) << message;
    ASSERT_GE(thread, 0);
    ASSERT_LT(thread, kThreads);
    ASSERT_EQ(number, next[static_cast<size_t>(thread)]) << "out of order: " << message;
    ++next[static_cast<size_t>(thread)];
  }
}

TEST_F(LoggingQueue, ACallerWaitsWhile2500EntriesAreQueuedAndGoesOnWhenTheReaderDrains) {
  Pipe pipe;
  LoggingFacility facility(OptionsFor(pipe.WriteEnd()));
  const Logger logger = facility.GetLogger("Vantrell.App");
  // Far more than a pipe holds: the writer takes it and stays in its write.
  logger.LogInformation("{Big}", {std::string(1 << 20, 'x')});
  auto filling = std::async(std::launch::async, [&logger] {
    for (int n = 0; n < 2500; ++n) {
      logger.LogInformation("entry {Number}", {n});
    }
  });
  const bool filled = filling.wait_for(60s) == std::future_status::ready;
  auto waiting = std::async(std::launch::async, [&logger] { logger.LogInformation("entry {Number}", {2500}); });
  const bool waited = waiting.wait_for(300ms) == std::future_status::timeout;

  auto received = std::async(std::launch::async, [&pipe] { return pipe.ReadAll(); });
  waiting.get();
  filling.get();
  facility.ShutDown();
  pipe.CloseWrite();
  const std::vector<std::string> messages = Messages(received.get());

  EXPECT_TRUE(filled) << "2500 entries did not fit while the writer was busy with one";
  EXPECT_TRUE(waited) << "a call went through with 2500 entries waiting";
  ASSERT_EQ(messages.size(), 2502u);
  EXPECT_EQ(messages[0], std::string(1 << 20, 'x'));
  for (size_t n = 1; n < messages.size(); ++n) {
    ASSERT_EQ(messages[n], "entry " + std::to_string(n - 1));
  }
}

TEST_F(LoggingQueue, ABrokenOutputRaisesNothingAndLoggingGoesOn) {
  Pipe pipe;
  pipe.CloseRead();
  {
    LoggingFacility facility(OptionsFor(pipe.WriteEnd()));
    const Logger logger = facility.GetLogger("Vantrell.App");
    for (int n = 0; n < 3000; ++n) {
      EXPECT_NO_THROW(logger.LogInformation("entry {Number}", {n}));
    }
    facility.ShutDown();
    EXPECT_NO_THROW(logger.LogInformation("after shut down"));
  }
}

TEST_F(LoggingQueue, AFailedWriteClosesTheQueueAndCallersWriteTheirOwnEntries) {
  if (!std::filesystem::exists("/proc/self/task")) {
    GTEST_SKIP() << "no /proc to watch the writer thread";
  }
  const std::string directory = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrell-queue-XXXXXX").string();
    return std::string(mkdtemp(pattern.data()));
  }();
  const std::string path = directory + "/entries";
  std::ofstream(path).close();
  // Writes to a descriptor open for reading fail; later the same number is made writable.
  const int output = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(output, 0);
  const int writersBefore = WriterThreads();
  {
    LoggingFacility facility(OptionsFor(output));
    const Logger logger = facility.GetLogger("Vantrell.App");
    ASSERT_TRUE(WaitForWriterThreads(writersBefore + 1));
    logger.LogInformation("lost");
    EXPECT_TRUE(WaitForWriterThreads(writersBefore)) << "the writer went on after a failed write";

    const int writable = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writable, 0);
    ASSERT_EQ(dup2(writable, output), output);
    ASSERT_EQ(fcntl(output, F_SETFD, FD_CLOEXEC), 0);
    close(writable);
    logger.LogInformation("written by the caller");
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(Messages(text.str()), std::vector<std::string>{"written by the caller"});
  }
  close(output);
  std::filesystem::remove_all(directory);
}

TEST_F(LoggingQueue, ShutDownWaitsNoLongerThanAskedForAStuckWriter) {
  Pipe pipe;
  const bool canWatch = std::filesystem::exists("/proc/self/task");
  const int writersBefore = canWatch ? WriterThreads() : 0;
  {
    LoggingFacility facility(OptionsFor(pipe.WriteEnd()));
    const Logger logger = facility.GetLogger("Vantrell.App");
    logger.LogInformation("{Big}", {std::string(1 << 20, 'x')});
    logger.LogInformation("queued behind it");
    auto shutDown = std::async(std::launch::async, [&facility] { facility.ShutDown(100ms); });
    ASSERT_EQ(shutDown.wait_for(60s), std::future_status::ready) << "shut down waited for a stuck writer";
    // Leaving the scope shuts down again; with the writer left behind that must not wait either.
  }
  // The writer was left behind; a broken pipe lets it finish.
  pipe.CloseRead();
  pipe.LeaveWriteEndOpen();
  if (canWatch) {
    EXPECT_TRUE(WaitForWriterThreads(writersBefore));
  }
}

TEST_F(LoggingQueue, DestroyingTheFacilityWritesWhatIsQueued) {
  Pipe pipe;
  auto received = std::async(std::launch::async, [&pipe] { return pipe.ReadAll(); });
  {
    LoggingFacility facility(OptionsFor(pipe.WriteEnd()));
    const Logger logger = facility.GetLogger("Program");
    for (int n = 0; n < 2000; ++n) {
      logger.LogInformation("entry {Number}", {n});
    }
    logger.LogError(std::make_exception_ptr(std::runtime_error("boom")), "An error occurred");
  }
  pipe.CloseWrite();
  const std::vector<std::string> messages = Messages(received.get());
  ASSERT_EQ(messages.size(), 2002u);
  EXPECT_EQ(messages[1999], "entry 1999");
  EXPECT_EQ(messages[2000], "An error occurred");
  EXPECT_EQ(messages[2001], "Vantrell.Exception: boom");
}

TEST_F(LoggingQueue, ALoggerThatOutlivesItsFacilityWritesItself) {
  Pipe pipe;
  std::optional<Logger> kept;
  {
    LoggingFacility facility(OptionsFor(pipe.WriteEnd()));
    kept = facility.GetLogger("Vantrell.App");
  }
  kept->LogWarning("still here");
  pipe.CloseWrite();
  const std::string text = pipe.ReadAll();
  EXPECT_NE(text.find("] warn: Vantrell.App[0]\n"), std::string::npos) << text;
  EXPECT_EQ(Messages(text), std::vector<std::string>{"still here"});
}

}  // namespace
}  // namespace Vantrell
