// Message templates from arbitrary bytes: the first byte chooses how many arguments of which
// kinds the template gets, the rest is the template. Rendering either succeeds or raises the
// system's own failure; it never reads out of bounds or runs away.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "logging/log_template.h"
#include "logging/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const unsigned choice = data[0];
  const std::string_view messageTemplate(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<std::string> list = {"-rf", "/Applications/RustDesk.app"};
  const Vantrell::LogValue::Items withAbsent = {"a", std::nullopt};
  std::vector<Vantrell::LogValue> args;
  for (unsigned n = 0; n < (choice & 7U); ++n) {
    switch ((choice >> 3U) + n) {
      case 0:
        args.emplace_back("text");
        break;
      case 1:
        args.emplace_back(-42);
        break;
      case 2:
        args.emplace_back(2.5);
        break;
      case 3:
        args.emplace_back(true);
        break;
      case 4:
        args.emplace_back(list);
        break;
      case 5:
        args.emplace_back(withAbsent);
        break;
      default:
        args.emplace_back(nullptr);
        break;
    }
  }
  std::string text;
  try {
    Vantrell::AppendMessage(text, messageTemplate, args);
  } catch (const Vantrell::Failure&) {
  }
  return 0;
}
