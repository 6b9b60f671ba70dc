/*
 * Turns an answer into a list of normalised URLs, or refuses it whole. Control runs from
 * server_urls, which splits at commas, to one_server, which takes off scheme and user info, and on
 * to host_and_port, which checks the rest and supplies a missing port. The checks look at spelling
 * only: no name is resolved and no connection is made. A single bad item discards the items
 * already accepted.
 */
#include "platform/nats/address.h"

#include <algorithm>
#include <charconv>

namespace zv::net::nats {
namespace {

constexpr std::size_t max_servers = 16;
constexpr std::size_t max_answer = 1023;

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A DNS name or an IPv4 address: labels of letters, digits and hyphens.
bool is_host_name(std::string_view h) {
  if (h.empty() || h.size() > 253 || h.front() == '.' || h.back() == '.') return false;
  return std::all_of(h.begin(), h.end(),
                     [](char c) { return is_alnum(c) || c == '-' || c == '.'; });
}

// Checks characters and length, not the grouping of the address; the dot admits forms that end in
// IPv4 notation.
bool is_ipv6_literal(std::string_view h) {  // without its brackets
  if (h.size() < 2 || h.size() > 45) return false;
  return std::all_of(h.begin(), h.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
           c == '.';
  });
}

bool is_port(std::string_view p) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
  // The end test refuses trailing text such as "4222x", and a number too large for unsigned fails
  // through ec.
  return ec == std::errc() && end == p.data() + p.size() && value >= 1 && value <= 65535;
}

// User and password as a URL carries them (no separators of the URL itself).
bool is_user_info(std::string_view u) {
  constexpr std::string_view allowed = "-._~!$&'()*+;=:%";
  return !u.empty() && std::all_of(u.begin(), u.end(), [&](char c) {
    return is_alnum(c) || allowed.find(c) != std::string_view::npos;
  });
}

// "host", "host:port", "[v6]" or "[v6]:port", with the default port added when missing.
std::optional<std::string> host_and_port(std::string_view s) {
  std::string_view host, port;
  if (!s.empty() && s.front() == '[') {
    const auto close = s.find(']');
    if (close == std::string_view::npos || !is_ipv6_literal(s.substr(1, close - 1)))
      return std::nullopt;
    host = s.substr(0, close + 1);
    const auto rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    // A bare IPv6 address is refused on this path: "::1" has its first colon at 0, which leaves an
    // empty host.
    const auto colon = s.find(':');
    host = s.substr(0, colon);
    if (colon != std::string_view::npos) port = s.substr(colon + 1);
    if (!is_host_name(host)) return std::nullopt;
  }
  // For "host:" s has 5 characters and host 4, so a colon was present; for plain "host" the sizes
  // match and the default port applies.
  if (port.empty() && s.size() > host.size()) return std::nullopt;  // "host:" with nothing after
  if (!port.empty() && !is_port(port)) return std::nullopt;
  return std::string(host) + ":" + (port.empty() ? std::string("4222") : std::string(port));
}

std::optional<std::string> one_server(std::string_view item) {
  std::string scheme = "nats";
  const auto sep = item.find("://");
  if (sep != std::string_view::npos) {
    scheme.assign(item.substr(0, sep));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (scheme != "nats" && scheme != "tls") return std::nullopt;
    item.remove_prefix(sep + 3);
  }
  if (!item.empty() && item.back() == '/') item.remove_suffix(1);  // "nats://host:4222/"
  std::string user;
  // Splitting at the last "@" leaves any earlier one in the user part, where is_user_info refuses
  // it, so "a@b@host" fails.
  const auto at = item.rfind('@');
  if (at != std::string_view::npos) {
    if (!is_user_info(item.substr(0, at))) return std::nullopt;
    user = std::string(item.substr(0, at)) + "@";
    item.remove_prefix(at + 1);
  }
  const auto hp = host_and_port(item);
  if (!hp) return std::nullopt;
  return scheme + "://" + user + *hp;
}

}  // namespace

std::optional<std::vector<std::string>> server_urls(std::string_view answer) {
  if (answer.size() > max_answer) return std::nullopt;
  answer = trimmed(answer);
  if (answer.empty()) return std::vector<std::string>{std::string(default_server)};
  std::vector<std::string> urls;
  for (;;) {
    const auto comma = answer.find(',');
    // An empty item, as after a trailing comma, reaches host_and_port as an empty host and is
    // refused.
    const auto url = one_server(trimmed(answer.substr(0, comma)));
    // The limit counts distinct URLs, yet once 16 are held any further item is refused, even a
    // repeat.
    if (!url || urls.size() == max_servers) return std::nullopt;
    if (std::find(urls.begin(), urls.end(), *url) == urls.end()) urls.push_back(*url);
    if (comma == std::string_view::npos) return urls;
    answer.remove_prefix(comma + 1);
  }
}

}  // namespace zv::net::nats
