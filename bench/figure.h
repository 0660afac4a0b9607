#pragma once

// One line of the benchmark report: "name value unit floor ratio", where floor is the same figure for
// the baseline measured side by side in the same run and ratio is value / floor.

#include <cstdio>
#include <string_view>

namespace Vantrell::Bench {

inline void PrintFigure(std::string_view name, double value, std::string_view unit, double floor) {
  const double ratio = floor != 0.0 ? value / floor : 0.0;
  std::printf("%.*s %.6g %.*s %.6g %.3f\n", static_cast<int>(name.size()), name.data(), value,
              static_cast<int>(unit.size()), unit.data(), floor, ratio);
  std::fflush(stdout);
}

}  // namespace Vantrell::Bench
