#include "system/stop_request.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "support/failure_of.h"
#include "support/signal_when.h"

namespace Vantrell {
namespace {

using namespace std::chrono_literals;
using Testing::FailureOf;

bool Readable(int descriptor) {
  pollfd watched{descriptor, POLLIN, 0};
  return ::poll(&watched, 1, 0) == 1;
}

class StopSignal : public ::testing::TestWithParam<std::pair<int, std::string>> {};

TEST_P(StopSignal, IsSeenByEveryWaitAndNamedInTheFailure) {
  const auto [signal, name] = GetParam();
  const StopSignals stopSignals;
  EXPECT_FALSE(StopPending());
  EXPECT_FALSE(Readable(StopWatchDescriptor()));

  ASSERT_EQ(::raise(signal), 0);

  EXPECT_EQ(Vantrell::StopSignal(), signal);
  EXPECT_TRUE(StopPending());
  EXPECT_TRUE(Readable(StopWatchDescriptor()));
  const std::string expected = "Vantrell.OperationCanceledException: The run was stopped by " + name + ".";
  EXPECT_EQ(FailureOf([] { ThrowIfStopped(); }), expected);
  // The request stays: a second wait ends as the first did.
  EXPECT_EQ(FailureOf([] { WaitUnlessStopped(60s); }), expected);
  try {
    ThrowIfStopped();
  } catch (const StopFailure& failure) {
    EXPECT_EQ(failure.Signal(), signal);
  }
}

INSTANTIATE_TEST_SUITE_P(TermIntHup, StopSignal,
                         ::testing::Values(std::pair<int, std::string>{SIGTERM, "SIGTERM"},
                                           std::pair<int, std::string>{SIGINT, "SIGINT"},
                                           std::pair<int, std::string>{SIGHUP, "SIGHUP"}));

TEST(StopRequest, ASignalDuringAWaitEndsItEarly) {
  const StopSignals stopSignals;
  const auto start = std::chrono::steady_clock::now();
  std::optional<Testing::SignalWhen> signal;
  signal.emplace(SIGTERM, [start] { return std::chrono::steady_clock::now() - start > 200ms; });
  EXPECT_EQ(FailureOf([] { WaitUnlessStopped(120s); }),
            "Vantrell.OperationCanceledException: The run was stopped by SIGTERM.");
  signal.reset();
  // Cut short, not waited out; generous for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

TEST(StopRequest, ASignalThatAnotherThreadReceivesIsSeenAllTheSame) {
  const StopSignals stopSignals;
  sigset_t stopOnly;
  sigemptyset(&stopOnly);
  sigaddset(&stopOnly, SIGTERM);
  // This thread blocks the signal, so the process's signal goes to the other thread.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &stopOnly, nullptr), 0);
  std::thread other([] {
    sigset_t all;
    sigemptyset(&all);
    sigaddset(&all, SIGTERM);
    ::pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
    ::kill(::getpid(), SIGTERM);
    for (int attempt = 0; attempt < 10000 && Vantrell::StopSignal() == 0; ++attempt) {
      std::this_thread::sleep_for(1ms);
    }
  });
  other.join();
  ASSERT_EQ(::pthread_sigmask(SIG_UNBLOCK, &stopOnly, nullptr), 0);
  EXPECT_TRUE(StopPending());
  EXPECT_TRUE(Readable(StopWatchDescriptor()));
}

TEST(StopRequest, TheFirstSignalIsTheOneNamed) {
  const StopSignals stopSignals;
  ::raise(SIGINT);
  ::raise(SIGTERM);
  EXPECT_EQ(Vantrell::StopSignal(), SIGINT);
}

TEST(StopRequest, AShieldLetsTheWaitsOfItsThreadRunOn) {
  const StopSignals stopSignals;
  ::raise(SIGTERM);
  {
    const StopShield shield;
    EXPECT_FALSE(StopPending());
    EXPECT_EQ(StopWatchDescriptor(), -1);
    EXPECT_EQ(Vantrell::StopSignal(), SIGTERM);
    EXPECT_NO_THROW(WaitUnlessStopped(20ms));
    // Another thread is not shielded.
    bool pendingThere = false;
    std::thread([&] { pendingThere = StopPending(); }).join();
    EXPECT_TRUE(pendingThere);
  }
  EXPECT_TRUE(StopPending());
}

TEST(StopRequest, WithoutHandlersNothingStopsAndTheWaitRunsItsTime) {
  EXPECT_EQ(StopWatchDescriptor(), -1);
  EXPECT_FALSE(StopPending());
  EXPECT_NO_THROW(WaitUnlessStopped(20ms));
}

TEST(StopRequest, EndingTheHandlersPutsBackThePreviousOnesAndForgetsTheRequest) {
  struct sigaction before {};
  struct sigaction mine {};
  mine.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGHUP, &mine, &before), 0);
  {
    const StopSignals stopSignals;
    ::raise(SIGHUP);
    EXPECT_TRUE(StopPending());
  }
  EXPECT_FALSE(StopPending());
  EXPECT_EQ(Vantrell::StopSignal(), 0);
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGHUP, &before, &now), 0);
  EXPECT_EQ(now.sa_handler, mine.sa_handler);
  // A new set of handlers starts without a request.
  const StopSignals again;
  EXPECT_FALSE(StopPending());
  EXPECT_FALSE(Readable(StopWatchDescriptor()));
}

TEST(StopRequest, ASignalIgnoredBeforeStaysIgnored) {
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
  {
    const StopSignals stopSignals;
    ::raise(SIGHUP);
    EXPECT_FALSE(StopPending());
    ::raise(SIGTERM);
    EXPECT_TRUE(StopPending());
  }
  ::sigaction(SIGHUP, &before, nullptr);
}

TEST(StopRequest, OnlyOneSetOfHandlersAtATime) {
  const StopSignals stopSignals;
  EXPECT_EQ(FailureOf([] { const StopSignals second; }),
            "Vantrell.InvalidOperationException: The stop signals' handlers are installed already.");
}

}  // namespace
}  // namespace Vantrell
