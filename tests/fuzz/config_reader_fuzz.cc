// Feeds arbitrary bytes to the settings-file reader, both through the decoder as the manager does and
// straight in: the reader either gives a record or refuses with a Failure that names the place, and
// the decoder always gives UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "base/utf8.h"
#include "config/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = Vantrell::DecodeSettingsBytes(bytes);
  if (Vantrell::DecodeUtf8Lossy(text) != text) {
    __builtin_trap();
  }
  for (const std::string_view input : {std::string_view(text), bytes}) {
    try {
      Vantrell::ReadSettingsText(input);
    } catch (const Vantrell::Failure& failure) {
      const std::string_view message = failure.what();
      if (failure.TypeName() != "Vantrell.JsonException" || !message.starts_with("Invalid settings file at line ") ||
          Vantrell::DecodeUtf8Lossy(message) != message) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
