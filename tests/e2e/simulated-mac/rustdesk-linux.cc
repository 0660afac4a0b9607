// The simulated Mac's RustDesk, as the real application behaves where the tool relies on it. The
// test image carries it as RustDesk.app/Contents/MacOS/RustDesk (make-image compiles it with the
// release's version), so that its processes show the bundle's executable, as a real one's do.
//
// Its files are RustDesk2.toml (the settings) and RustDesk.toml (the ID and key pair) in
// $HOME/Library/Preferences/com.carriez.RustDesk ($HOME, else the account's home), written in place,
// mode 0600 (a save is not cut short by SIGTERM, only by SIGKILL), in a TOML layout of its own:
// strings in double quotes, the options sorted, the NAT type it found (2), the rendezvous server it
// uses. A file that is not TOML of the expected shape counts as empty.
//
//   --version  prints the version.
//   --server   the agent that launchd runs in each session. It reads both files once, at its start,
//              and writes them back from memory every 2 seconds, so a file written under it does not
//              survive. Run by a user, it asks the service for root's settings during its first 15
//              seconds; when root's RustDesk.toml holds an ID and a key pair, root's settings and
//              identity replace its own at once.
//   --service  the root service that launchd's daemon runs. It ends unless a --server of this
//              executable runs, and once none runs any more; meanwhile it keeps root's settings in
//              memory, writes them back every 2 seconds and answers the agents.
//   --get-id   prints the ID: RustDesk.toml's, else the one made from the Mac's network address (its
//              host name here). Run as root, it writes that ID and a key pair into RustDesk.toml.
// Anything else does nothing.

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kSavePeriod{2};
constexpr std::chrono::seconds kAskingPeriod{15};
constexpr long kFoundNatType = 2;
constexpr char kServiceSocket[] = "simulated-mac RustDesk service";
constexpr char kNoRootIdentity[] = "none";
constexpr char kSeparator = '\x1e';

// TOML values of the kinds RustDesk's files hold.
struct Value {
  enum class Kind { String, Integer, Boolean, Array } kind = Kind::String;
  std::string text;
  long long number = 0;
  std::vector<Value> items;
};
using Table = std::map<std::string, Value>;
using Document = std::map<std::string, Table>;  // "" is the top-level table

class TomlReader {
 public:
  explicit TomlReader(std::string_view text) : text_(text) {}

  std::optional<Document> Read() {
    Document document;
    std::string table;
    document[table];
    while (SkipBlankAndComments()) {
      if (Peek() == '[') {
        ++at_;
        const std::optional<std::string> name = Key();
        if (!name || !Take(']') || document.count(*name) != 0 || !EndOfLine()) {
          return std::nullopt;
        }
        table = *name;
        document[table];
        continue;
      }
      const std::optional<std::string> key = Key();
      if (!key || !Take('=')) {
        return std::nullopt;
      }
      std::optional<Value> value = ParseValue();
      if (!value || !EndOfLine() || !document[table].emplace(*key, std::move(*value)).second) {
        return std::nullopt;
      }
    }
    return document;
  }

 private:
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  void SkipSpaces() {
    while (Peek() == ' ' || Peek() == '\t') {
      ++at_;
    }
  }
  bool Take(char expected) {
    SkipSpaces();
    if (Peek() != expected) {
      return false;
    }
    ++at_;
    return true;
  }
  // Skips empty lines, comments and line breaks; false at the end of the text.
  bool SkipBlankAndComments() {
    for (;;) {
      SkipSpaces();
      if (Peek() == '#') {
        while (at_ < text_.size() && Peek() != '\n') {
          ++at_;
        }
      }
      if (Peek() == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') {
        ++at_;
      }
      if (Peek() != '\n') {
        return at_ < text_.size();
      }
      ++at_;
    }
  }
  bool EndOfLine() {
    SkipSpaces();
    if (Peek() == '#') {
      return true;
    }
    return at_ == text_.size() || Peek() == '\n' ||
           (Peek() == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n');
  }
  std::optional<std::string> Key() {
    SkipSpaces();
    if (Peek() == '"' || Peek() == '\'') {
      return QuotedString();
    }
    const std::size_t start = at_;
    while (std::isalnum(static_cast<unsigned char>(Peek())) || Peek() == '_' || Peek() == '-') {
      ++at_;
    }
    if (at_ == start) {
      return std::nullopt;
    }
    return std::string(text_.substr(start, at_ - start));
  }
  std::optional<Value> ParseValue() {
    SkipSpaces();
    Value value;
    if (Peek() == '"' || Peek() == '\'') {
      std::optional<std::string> text = QuotedString();
      if (!text) {
        return std::nullopt;
      }
      value.text = std::move(*text);
      return value;
    }
    if (Peek() == '[') {
      return Array();
    }
    for (const char* word : {"true", "false"}) {
      if (text_.substr(at_).starts_with(word)) {
        at_ += std::strlen(word);
        value.kind = Value::Kind::Boolean;
        value.number = word[0] == 't';
        return value;
      }
    }
    return Integer();
  }
  std::optional<Value> Array() {
    ++at_;
    Value array;
    array.kind = Value::Kind::Array;
    for (;;) {
      if (!SkipBlankAndComments()) {
        return std::nullopt;
      }
      if (Peek() == ']') {
        ++at_;
        return array;
      }
      std::optional<Value> item = ParseValue();
      if (!item) {
        return std::nullopt;
      }
      array.items.push_back(std::move(*item));
      if (!SkipBlankAndComments()) {
        return std::nullopt;
      }
      if (Peek() == ',') {
        ++at_;
      } else if (Peek() != ']') {
        return std::nullopt;
      }
    }
  }
  std::optional<Value> Integer() {
    Value value;
    value.kind = Value::Kind::Integer;
    const std::size_t start = at_;
    if (Peek() == '-' || Peek() == '+') {
      ++at_;
    }
    while (std::isdigit(static_cast<unsigned char>(Peek()))) {
      ++at_;
    }
    const std::string digits(text_.substr(start, at_ - start));
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits.back()))) {
      return std::nullopt;
    }
    value.number = std::stoll(digits);
    return value;
  }
  // A basic string ("...", with escapes) or a literal one ('...'), on one line.
  std::optional<std::string> QuotedString() {
    const char quote = Peek();
    ++at_;
    std::string text;
    while (at_ < text_.size() && Peek() != quote && Peek() != '\n') {
      const char c = text_[at_++];
      if (c != '\\' || quote == '\'') {
        text += c;
        continue;
      }
      if (!Escape(text)) {
        return std::nullopt;
      }
    }
    if (Peek() != quote) {
      return std::nullopt;
    }
    ++at_;
    return text;
  }
  bool Escape(std::string& text) {
    const char c = Peek();
    ++at_;
    const std::string_view simple = "b\bt\tn\nf\fr\r\"\"\\\\";
    for (std::size_t i = 0; i < simple.size(); i += 2) {
      if (simple[i] == c) {
        text += simple[i + 1];
        return true;
      }
    }
    const std::size_t digits = c == 'u' ? 4 : c == 'U' ? 8 : 0;
    if (digits == 0 || at_ + digits > text_.size()) {
      return false;
    }
    const std::string hex(text_.substr(at_, digits));
    at_ += digits;
    if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      return false;
    }
    Vantrell::AppendUtf8(text, static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
    return true;
  }
  std::string_view text_;
  std::size_t at_ = 0;
};

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string KeyText(const std::string& key) {
  const bool bare = !key.empty() && key.find_first_not_of(
                                        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                        "0123456789_-") == std::string::npos;
  return bare ? key : Quoted(key);
}

// RustDesk2.toml.
struct Settings {
  std::string rendezvousServer;
  long long natType = 0;
  long long serial = 0;
  std::map<std::string, std::string> options;
};

// RustDesk.toml.
struct Identity {
  std::string id;
  std::string salt;
  std::vector<std::vector<long long>> keyPair;
  bool keyConfirmed = false;

  bool Complete() const { return !id.empty() && keyPair.size() == 2 && !keyPair[0].empty() && !keyPair[1].empty(); }
};

const Value* Member(const Table& table, const std::string& key, Value::Kind kind, bool& wrongKind) {
  const auto found = table.find(key);
  if (found == table.end()) {
    return nullptr;
  }
  wrongKind = wrongKind || found->second.kind != kind;
  return found->second.kind == kind ? &found->second : nullptr;
}

Settings SettingsFrom(const std::optional<Document>& document) {
  Settings settings;
  if (!document) {
    return settings;
  }
  bool wrong = false;
  const Table& top = document->at("");
  if (const Value* value = Member(top, "rendezvous_server", Value::Kind::String, wrong)) {
    settings.rendezvousServer = value->text;
  }
  if (const Value* value = Member(top, "nat_type", Value::Kind::Integer, wrong)) {
    settings.natType = value->number;
  }
  if (const Value* value = Member(top, "serial", Value::Kind::Integer, wrong)) {
    settings.serial = value->number;
  }
  if (const auto options = document->find("options"); options != document->end()) {
    for (const auto& [key, value] : options->second) {
      wrong = wrong || value.kind != Value::Kind::String;
      settings.options[key] = value.text;
    }
  }
  return wrong ? Settings{} : settings;
}

Identity IdentityFrom(const std::optional<Document>& document) {
  Identity identity;
  if (!document) {
    return identity;
  }
  bool wrong = false;
  const Table& top = document->at("");
  if (const Value* value = Member(top, "id", Value::Kind::String, wrong)) {
    identity.id = value->text;
  }
  if (const Value* value = Member(top, "salt", Value::Kind::String, wrong)) {
    identity.salt = value->text;
  }
  if (const Value* value = Member(top, "key_confirmed", Value::Kind::Boolean, wrong)) {
    identity.keyConfirmed = value->number != 0;
  }
  if (const Value* value = Member(top, "key_pair", Value::Kind::Array, wrong)) {
    for (const Value& half : value->items) {
      identity.keyPair.emplace_back();
      for (const Value& byte : half.items) {
        wrong = wrong || byte.kind != Value::Kind::Integer;
        identity.keyPair.back().push_back(byte.number);
      }
    }
  }
  return wrong ? Identity{} : identity;
}

std::string SettingsText(const Settings& settings) {
  std::string text =
      "rendezvous_server = " + Quoted(settings.rendezvousServer) + "\nnat_type = " + std::to_string(settings.natType) +
      "\nserial = " + std::to_string(settings.serial) + "\nunlock_pin = \"\"\ntrusted_devices = \"\"\n\n[options]\n";
  for (const auto& [key, value] : settings.options) {
    text += KeyText(key) + " = " + Quoted(value) + "\n";
  }
  return text;
}

std::string IdentityText(const Identity& identity) {
  std::string pair;
  for (const std::vector<long long>& half : identity.keyPair) {
    std::string bytes;
    for (const long long byte : half) {
      bytes += (bytes.empty() ? "" : ", ") + std::to_string(byte);
    }
    pair += (pair.empty() ? "[" : ", [") + bytes + "]";
  }
  return "id = " + Quoted(identity.id) + "\nenc_id = \"\"\npassword = \"\"\nsalt = " + Quoted(identity.salt) +
         "\nkey_pair = [" + pair + "]\nkey_confirmed = " + (identity.keyConfirmed ? "true" : "false") +
         "\n\n[keys_confirmed]\n";
}

std::optional<Document> ParseText(const std::string& text) { return TomlReader(text).Read(); }

fs::path PreferencesFolder() {
  const char* home = std::getenv("HOME");
  std::string folder = home != nullptr && *home != '\0' ? home : "";
  if (folder.empty()) {
    const passwd* account = ::getpwuid(::getuid());
    folder = account != nullptr ? account->pw_dir : "/";
  }
  return fs::path(folder) / "Library/Preferences/com.carriez.RustDesk";
}

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str().substr(0, 1 << 20);
}

// Writes the file in place, as RustDesk does: a reader may find it empty for a moment. A stop
// (SIGTERM, as launchd's bootout and a shutdown send) waits until the save is done; SIGKILL does
// not.
void WriteInPlace(const fs::path& path, const std::string& text) {
  sigset_t stops;
  sigset_t previous;
  sigemptyset(&stops);
  for (const int stop : {SIGTERM, SIGINT, SIGHUP}) {
    sigaddset(&stops, stop);
  }
  ::sigprocmask(SIG_BLOCK, &stops, &previous);
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    if (::write(fd, text.data(), text.size()) < 0) {
      std::perror("RustDesk: write");
    }
    ::close(fd);
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// The ID that the Mac's network address gives: the simulated Mac has loopback only, so its host name
// stands in for it.
std::string MadeId() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::uint32_t hash = 2166136261u;
  for (const char* c = host; *c != '\0'; ++c) {
    hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
  }
  return std::to_string(100000000u + hash % 900000000u);
}

Identity MadeIdentity(const std::string& id) {
  Identity identity;
  identity.id = id;
  std::uint32_t state = static_cast<std::uint32_t>(std::stoul(id));
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<long long>(state >> 24);
  };
  for (const int size : {64, 32}) {
    identity.keyPair.emplace_back();
    for (int i = 0; i < size; ++i) {
      identity.keyPair.back().push_back(next());
    }
  }
  for (int i = 0; i < 6; ++i) {
    identity.salt += static_cast<char>('a' + next() % 26);
  }
  return identity;
}

class Files {
 public:
  explicit Files(fs::path folder) : folder_(std::move(folder)) {}

  Settings LoadSettings() const { return SettingsFrom(ParseText(ReadText(folder_ / "RustDesk2.toml"))); }
  Identity LoadIdentity() const { return IdentityFrom(ParseText(ReadText(folder_ / "RustDesk.toml"))); }
  void Save(const Settings& settings) const { WriteInPlace(folder_ / "RustDesk2.toml", SettingsText(settings)); }
  void Save(const Identity& identity) const { WriteInPlace(folder_ / "RustDesk.toml", IdentityText(identity)); }

 private:
  fs::path folder_;
};

sockaddr_un ServiceAddress(socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, kServiceSocket, sizeof kServiceSocket - 1);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof kServiceSocket);
  return address;
}

// Root's settings and identity from the running service, when it has them to give.
std::optional<std::pair<Settings, Identity>> AskService() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t length = 0;
  const sockaddr_un address = ServiceAddress(length);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    if (fd >= 0) {
      ::close(fd);
    }
    return std::nullopt;
  }
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  const std::size_t separator = answer.find(kSeparator);
  if (separator == std::string::npos) {
    return std::pair<Settings, Identity>{};
  }
  return std::pair<Settings, Identity>{SettingsFrom(ParseText(answer.substr(0, separator))),
                                       IdentityFrom(ParseText(answer.substr(separator + 1)))};
}

// Whether a "--server" of this very executable runs (a stopped one counts, a zombie does not).
bool ServerRuns() {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::error_code unreadable;
    if (fs::read_symlink(entry.path() / "exe", unreadable) != self) {
      continue;
    }
    const std::string arguments = ReadText(entry.path() / "cmdline");
    const std::string stat = ReadText(entry.path() / "stat");
    const std::size_t close = stat.rfind(") ");
    const bool zombie = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
    if (!zombie && arguments.find(std::string("\0--server\0", 10)) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// What the agent makes of the settings once it runs: the NAT type it found, the server it uses.
void Connected(Settings& settings) {
  settings.natType = kFoundNatType;
  const auto custom = settings.options.find("custom-rendezvous-server");
  if (custom != settings.options.end() && !custom->second.empty()) {
    settings.rendezvousServer = custom->second;
  }
}

void Pause() { ::poll(nullptr, 0, 100); }

int Agent() {
  const Files files(PreferencesFolder());
  Settings settings = files.LoadSettings();
  Identity identity = files.LoadIdentity();
  if (!identity.Complete()) {
    identity = MadeIdentity(identity.id.empty() ? MadeId() : identity.id);
  }
  Connected(settings);
  const Clock::time_point started = Clock::now();
  bool asked = ::getuid() == 0;
  Clock::time_point nextAsk = started;
  Clock::time_point nextSave = started;
  for (;; Pause()) {
    const Clock::time_point now = Clock::now();
    if (!asked && now >= nextAsk && now - started < kAskingPeriod) {
      nextAsk = now + std::chrono::seconds(1);
      if (const auto root = AskService()) {
        asked = true;
        if (root->second.Complete()) {
          settings = root->first;
          identity = root->second;
          nextSave = now;
        }
      }
    }
    if (now >= nextSave) {
      files.Save(settings);
      files.Save(identity);
      nextSave = now + kSavePeriod;
    }
  }
}

int ListenAsService() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  socklen_t length = 0;
  const sockaddr_un address = ServiceAddress(length);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0) {
    std::perror("RustDesk --service: listen");
    return -1;
  }
  return fd;
}

void Answer(int listener, const Files& files, const Settings& settings) {
  const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) {
    return;
  }
  const Identity identity = files.LoadIdentity();
  const std::string answer =
      identity.Complete() ? SettingsText(settings) + kSeparator + IdentityText(identity) : kNoRootIdentity;
  if (::write(client, answer.data(), answer.size()) < 0) {
    std::perror("RustDesk --service: answer");
  }
  ::close(client);
}

int Service() {
  if (!ServerRuns()) {
    return 1;
  }
  const Files files(PreferencesFolder());
  Settings settings = files.LoadSettings();
  Connected(settings);
  const int listener = ListenAsService();
  if (listener < 0) {
    return 1;
  }
  Clock::time_point nextCheck = Clock::now();
  Clock::time_point nextSave = Clock::now();
  for (;;) {
    pollfd wait{listener, POLLIN, 0};
    if (::poll(&wait, 1, 100) > 0) {
      Answer(listener, files, settings);
    }
    const Clock::time_point now = Clock::now();
    if (now >= nextCheck) {
      if (!ServerRuns()) {
        return 0;
      }
      nextCheck = now + std::chrono::seconds(1);
    }
    if (now >= nextSave) {
      files.Save(settings);
      nextSave = now + kSavePeriod;
    }
  }
}

int GetId() {
  const Files files(PreferencesFolder());
  Identity identity = files.LoadIdentity();
  const std::string id = identity.id.empty() ? MadeId() : identity.id;
  if (::getuid() == 0 && !identity.Complete()) {
    files.Save(MadeIdentity(id));
  }
  std::printf("%s\n", id.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view option = argc == 2 ? argv[1] : "";
  if (option == "--version") {
    std::puts(RUSTDESK_VERSION);
  } else if (option == "--server") {
    return Agent();
  } else if (option == "--service") {
    return Service();
  } else if (option == "--get-id") {
    return GetId();
  }
  return 0;
}
