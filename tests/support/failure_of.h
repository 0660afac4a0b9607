#pragma once

// Test support: the text of whatever a call threw, as a log entry would show the failure.

#include <exception>
#include <string>

#include "base/failure.h"

namespace Vantrell::Testing {

template <typename Call>
std::string FailureOf(Call call) {
  try {
    call();
  } catch (...) {
    return FailureText(std::current_exception());
  }
  return "(nothing thrown)";
}

}  // namespace Vantrell::Testing
