#include "support/expected_client_config.h"

#include <utility>

namespace Vantrell {

namespace {

constexpr std::string_view kTemplate =
    "rendezvous_server = {host}\r\n"
    "nat_type = 1\r\n"
    "serial = 3\r\n"
    "\r\n"
    "[options]\r\n"
    "key = {key}\r\n"
    "relay-server = {relay}\r\n"
    "allow-remote-config-modification = 'Y'\r\n"
    "custom-rendezvous-server = {host}\r\n"
    "verification-method = 'use-permanent-password'\r\n"
    "rendezvous-servers = 'rs-ny.rustdesk.com,rs-sg.rustdesk.com,rs-cn.rustdesk.com'";

}  // namespace

std::string ExpectedClientConfig(std::string_view host, std::string_view key, std::string_view relay) {
  const std::pair<std::string_view, std::string_view> holes[] = {{"{host}", host}, {"{key}", key}, {"{relay}", relay}};
  std::string text;
  std::string_view rest = kTemplate;
  // One pass over the template, so that a value holding "{key}" is never taken for a hole.
  while (!rest.empty()) {
    const size_t open = rest.find('{');
    text.append(rest.substr(0, open));
    if (open == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(open);
    size_t taken = 1;
    std::string_view filling = rest.substr(0, 1);
    for (const auto& [hole, value] : holes) {
      if (rest.starts_with(hole)) {
        taken = hole.size();
        filling = value;
      }
    }
    text.append(filling);
    rest.remove_prefix(taken);
  }
  return text;
}

}  // namespace Vantrell
