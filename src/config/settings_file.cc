#include "config/settings_file.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "base/failure.h"
#include "base/fd_io.h"
#include "base/utf8.h"
#include "config/json_events.h"
#include "system/executable_path.h"
#include "system/trusted_file.h"

namespace Vantrell {

namespace {

constexpr std::size_t kMaximumDepth = 64;
const std::string kSettingsFileName = "config.json";

bool IsVersion(std::string_view text) {
  bool digitBefore = false;
  for (const char c : text) {
    if (c == '.' && digitBefore) {
      digitBefore = false;
    } else if (c >= '0' && c <= '9') {
      digitBefore = true;
    } else {
      return false;
    }
  }
  return digitBefore;
}

bool IsSha256(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// What a text must look like beyond being text.
struct Form {
  bool (*holds)(std::string_view);
  std::string_view description;
};

constexpr Form kVersionForm{&IsVersion, "digits and dots"};
constexpr Form kSha256Form{&IsSha256, "64 hexadecimal digits"};

using ServerField = std::optional<std::string> RustDeskConfig::*;
using ReleaseField = std::string ReleaseSetting::*;

// A member that counts: a server member of the settings object, or one of its "release" object.
struct Member {
  std::string_view name;
  JsonKind kind;
  const Form* form;
  std::variant<ServerField, ReleaseField> field;
};

constexpr std::string_view kReleaseName = "release";

constexpr Member kMembers[] = {
    {"host", JsonKind::String, nullptr, &RustDeskConfig::Host},
    {"key", JsonKind::String, nullptr, &RustDeskConfig::Key},
    {"relay", JsonKind::String, nullptr, &RustDeskConfig::RelayServer},
    {"api", JsonKind::String, nullptr, &RustDeskConfig::API},
    {"version", JsonKind::String, &kVersionForm, &ReleaseSetting::version},
    {"sha256-aarch64", JsonKind::String, &kSha256Form, &ReleaseSetting::sha256Aarch64},
    {"sha256-x86_64", JsonKind::String, &kSha256Form, &ReleaseSetting::sha256X86_64},
};

constexpr bool InRelease(const Member& member) { return std::holds_alternative<ReleaseField>(member.field); }

static_assert(std::ranges::count_if(kMembers, InRelease) == 3, "a partial release is told it needs \"all three\"");

const Member* FindMember(std::string_view name, bool inRelease) {
  const auto found = std::ranges::find_if(
      kMembers, [&](const Member& member) { return member.name == name && InRelease(member) == inRelease; });
  return found == std::end(kMembers) ? nullptr : &*found;
}

// What the members set.
struct Records {
  RustDeskConfig server;
  ReleaseSetting release;
};

// Null leaves a server member absent.
void SetField(const Member& member, Records& records, std::optional<std::string> value) {
  if (const ServerField* field = std::get_if<ServerField>(&member.field)) {
    records.server.*(*field) = std::move(value);
  } else {
    records.release.*std::get<ReleaseField>(member.field) = std::move(value).value_or(std::string());
  }
}

std::string Quoted(std::string_view name) {
  std::string quoted(1, '"');
  quoted.append(name);
  quoted.push_back('"');
  return quoted;
}

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& items) {
  std::string list;
  for (std::size_t i = 0; i < items.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  }
  return list;
}

// The "release" member as read so far: where its object starts and the last value of each member.
struct ReleaseDraft {
  struct Value {
    JsonKind kind;
    std::string text;
    std::size_t offset;
  };
  std::size_t offset = 0;
  std::array<std::optional<Value>, std::size(kMembers)> values;
};

std::size_t IndexOf(const Member& member) { return static_cast<std::size_t>(&member - kMembers); }

// The release of a whole "release" object, or what is wrong with it.
std::variant<ReleaseSetting, JsonRefusal> FinishRelease(const ReleaseDraft& draft) {
  std::vector<std::string> names;
  std::vector<std::string> missing;
  for (const Member& member : kMembers) {
    if (!InRelease(member)) {
      continue;
    }
    names.push_back(Quoted(member.name));
    if (!draft.values[IndexOf(member)]) {
      missing.push_back(names.back());
    }
  }
  if (!missing.empty()) {
    return JsonRefusal{draft.offset,
                       "\"release\" lacks " + Listed(missing) + ": it needs " + Listed(names) + ", all three"};
  }
  Records records;
  for (const Member& member : kMembers) {
    if (!InRelease(member)) {
      continue;
    }
    const ReleaseDraft::Value& value = *draft.values[IndexOf(member)];
    const std::string mustBe = Quoted(member.name) + " in \"release\" must be ";
    if (value.kind != member.kind) {
      return JsonRefusal{value.offset, mustBe + std::string(JsonKindName(member.kind)) + ", not " +
                                           std::string(JsonKindName(value.kind))};
    }
    if (member.form != nullptr && !member.form->holds(value.text)) {
      return JsonRefusal{value.offset, mustBe + std::string(member.form->description)};
    }
    SetField(member, records, value.text);
  }
  return records.release;
}

// What the pass over a settings text that is not null found.
struct SettingsText {
  RustDeskConfig server;
  std::optional<ReleaseSetting> release;
  std::optional<JsonRefusal> releaseProblem;
};

// Reads the members of the table: the server members one level deep, the release's inside the
// "release" object one level deeper.
class SettingsReader final : public JsonEvents {
 public:
  std::optional<JsonRefusal> Value(JsonKind kind, std::string* text, std::size_t depth, std::size_t offset) override {
    if (depth == 0) {
      isNull_ = kind == JsonKind::Null;
      if (kind != JsonKind::Object && !isNull_) {
        return JsonRefusal{offset, "the settings must be an object or null, not " + std::string(JsonKindName(kind))};
      }
    } else if (depth == 1 && releaseNext_) {
      StartRelease(kind, offset);
    } else if (member_ != nullptr && depth == (InRelease(*member_) ? 2 : 1)) {
      return Take(kind, text, offset);
    }
    return std::nullopt;
  }

  void Key(const std::string& name, std::size_t depth) override {
    if (depth == 1 || (depth == 2 && inRelease_)) {
      member_ = FindMember(name, depth == 2);
      releaseNext_ = depth == 1 && name == kReleaseName;
    }
  }

  void Closed(std::size_t depth) override {
    if (depth == 1 && inRelease_) {
      inRelease_ = false;
      std::variant<ReleaseSetting, JsonRefusal> finished = FinishRelease(draft_);
      if (ReleaseSetting* release = std::get_if<ReleaseSetting>(&finished)) {
        release_ = std::move(*release);
      } else {
        releaseProblem_ = std::get<JsonRefusal>(std::move(finished));
      }
    }
  }

  bool IsNull() const { return isNull_; }
  SettingsText Result() && { return {std::move(records_.server), std::move(release_), std::move(releaseProblem_)}; }

 private:
  std::optional<JsonRefusal> Take(JsonKind kind, std::string* text, std::size_t offset) {
    if (InRelease(*member_)) {
      draft_.values[IndexOf(*member_)] =
          ReleaseDraft::Value{kind, text != nullptr ? std::move(*text) : std::string(), offset};
    } else if (kind == member_->kind || kind == JsonKind::Null) {
      SetField(*member_, records_,
               kind == JsonKind::Null ? std::nullopt : std::optional<std::string>(std::move(*text)));
    } else {
      return JsonRefusal{offset, "the value of " + Quoted(member_->name) + " must be " +
                                     std::string(JsonKindName(member_->kind)) + " or null, not " +
                                     std::string(JsonKindName(kind))};
    }
    return std::nullopt;
  }

  // A later "release" member replaces an earlier one as a whole.
  void StartRelease(JsonKind kind, std::size_t offset) {
    releaseNext_ = false;
    release_.reset();
    releaseProblem_.reset();
    draft_ = ReleaseDraft{};
    draft_.offset = offset;
    inRelease_ = kind == JsonKind::Object;
    if (!inRelease_ && kind != JsonKind::Null) {
      releaseProblem_ = JsonRefusal{offset, "\"release\" must be an object, not " + std::string(JsonKindName(kind))};
    }
  }

  // The member whose value comes next; null for one that does not count.
  const Member* member_ = nullptr;
  bool releaseNext_ = false;
  bool inRelease_ = false;
  bool isNull_ = false;
  Records records_;
  ReleaseDraft draft_;
  std::optional<ReleaseSetting> release_;
  std::optional<JsonRefusal> releaseProblem_;
};

Settings DefaultSettings(std::optional<SettingsProblem> problem = std::nullopt) {
  Settings settings;
  settings.server = DefaultRustDeskConfig();
  if (problem) {
    settings.problems.push_back(std::move(*problem));
  }
  return settings;
}

SettingsProblem Unreadable(std::exception_ptr failure) {
  return {SettingsProblem::Kind::Unreadable, "Error reading optional config file", std::move(failure)};
}

}  // namespace

Settings ReadSettings(std::string_view bytes, const std::filesystem::path& file) {
  const std::string text = DecodeWithByteOrderMark(bytes);
  if (text.empty()) {
    return DefaultSettings();
  }
  SettingsReader reader;
  if (const std::optional<JsonRefusal> refusal = ReadJsonEvents(text, reader, kMaximumDepth)) {
    return DefaultSettings(Unreadable(std::make_exception_ptr(
        Failure(FailureType::kJsonException,
                "Invalid settings file at " + JsonPlace(text, refusal->offset) + ": " + refusal->description))));
  }
  if (reader.IsNull()) {
    return DefaultSettings(SettingsProblem{SettingsProblem::Kind::Null,
                                           "config file deserialized to null, using default config", nullptr});
  }
  SettingsText read = std::move(reader).Result();
  Settings settings;
  settings.server = std::move(read.server);
  settings.release = std::move(read.release);
  if (const std::optional<JsonRefusal>& problem = read.releaseProblem) {
    settings.problems.push_back({SettingsProblem::Kind::Release,
                                 "The \"release\" member of " + file.string() +
                                     " is not valid, so the built-in release is installed: " +
                                     JsonPlace(text, problem->offset) + ": " + problem->description,
                                 nullptr});
  }
  return settings;
}

Settings LoadSettingsFile(const std::optional<std::filesystem::path>& folder,
                          const std::optional<std::filesystem::path>& checkedBelow) {
  try {
    const std::filesystem::path where = folder ? *folder : ExecutablePath().parent_path();
    const std::string file = (where / kSettingsFileName).string();
    const uid_t effective = ::geteuid();
    const uid_t rootOnly[] = {0};
    const uid_t rootOrUser[] = {0, effective};
    const TrustedFile trusted = OpenTrustedFile(
        where, kSettingsFileName, effective == 0 ? std::span<const uid_t>(rootOnly) : rootOrUser, checkedBelow);
    if (trusted.distrust) {
      const std::string message = "The settings file " + file + " is not trusted: " + *trusted.distrust;
      return DefaultSettings(SettingsProblem{SettingsProblem::Kind::Untrusted, message,
                                             std::make_exception_ptr(Failure(FailureType::kIOException, message))});
    }
    if (!trusted.file.IsValid()) {
      return DefaultSettings();
    }
    std::string bytes;
    if (const ReadEnd end = ReadToEnd(trusted.file.Get(), bytes); end.error != 0) {
      ThrowSystemError(end.error, "Could not read " + file);
    }
    return ReadSettings(bytes, file);
  } catch (...) {
    return DefaultSettings(Unreadable(std::current_exception()));
  }
}

}  // namespace Vantrell
