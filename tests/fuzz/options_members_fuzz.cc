// Feeds arbitrary bytes to the reader of RustDesk2.toml's "[options]" members, which a run as root
// uses on files that another account may have written: it gives members or none, never a failure
// or a crash, and a digest of whatever it gave.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "config/client_config_members.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<Vantrell::OptionsMembers> members = Vantrell::ReadOptionsMembers(bytes);
  if (members && (!Vantrell::HoldsMembers(*members, *members) || Vantrell::MembersDigest(*members).size() != 64)) {
    __builtin_trap();
  }
  return 0;
}
