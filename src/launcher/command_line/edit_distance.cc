#include "launcher/command_line/edit_distance.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "base/text.h"

namespace Vantrell {

size_t EditDistance(std::string_view from, std::string_view to) {
  const std::vector<std::string_view> source = Characters(from);
  const std::vector<std::string_view> target = Characters(to);
  // One row of the distance table at a time: previous[j] is the distance between the source read
  // so far and the first j target characters.
  std::vector<size_t> previous(target.size() + 1);
  std::iota(previous.begin(), previous.end(), size_t{0});
  std::vector<size_t> current(target.size() + 1);
  for (size_t i = 1; i <= source.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= target.size(); ++j) {
      const size_t replace = previous[j - 1] + (source[i - 1] == target[j - 1] ? 0 : 1);
      current[j] = std::min({replace, previous[j] + 1, current[j - 1] + 1});
    }
    std::swap(previous, current);
  }
  return previous[target.size()];
}

size_t CommonBeginningLength(std::string_view left, std::string_view right) {
  const std::vector<std::string_view> a = Characters(left);
  const std::vector<std::string_view> b = Characters(right);
  size_t length = 0;
  while (length < a.size() && length < b.size() && a[length] == b[length]) {
    ++length;
  }
  return length;
}

}  // namespace Vantrell
