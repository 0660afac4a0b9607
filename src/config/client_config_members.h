#pragma once

// What tells whether RustDesk's settings must change: the members of the "[options]" table of
// RustDesk2.toml that a run writes (the server key, the relay and rendezvous servers, the
// verification method and the rest). The top-level members (rendezvous_server, nat_type, serial)
// are RustDesk's to rewrite and are never compared.
//
// A file is read as TOML: RustDesk rewrites it in a layout of its own, and a person may have edited
// it. Reading never throws: a text that is no TOML, or has no "[options]" table, holds no members;
// nor does a text with a code point that the TOML reader cannot examine safely (between U+00A1 and
// U+0499, U+2C5E and U+3057 but U+3000, and U+FB26 and U+FEFE), which then counts as changed.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Vantrell {

// Member name to value; only members with a text value are kept.
using OptionsMembers = std::map<std::string, std::string, std::less<>>;

// The "[options]" members of the text; none when the text does not parse as TOML or has no such
// table.
std::optional<OptionsMembers> ReadOptionsMembers(std::string_view text);

// Whether `held` has every member of `wanted` with the same value (other members do not count).
bool HoldsMembers(const OptionsMembers& held, const OptionsMembers& wanted);

// The members' SHA-256 digest, 64 hexadecimal digits, the same for the same names and values.
std::string MembersDigest(const OptionsMembers& members);

}  // namespace Vantrell
