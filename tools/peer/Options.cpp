/*
 * Turns the words of the command line into a PeerOptions, or throws std::invalid_argument at the
 * first fault, which Run prints together with kUsage. The first word is the command and the rest
 * are flags in any order; Number and Ipv4 convert and check the values that are not plain text.
 * Parsing only records what was asked: passwords and the key file are read later, by the caller.
 * What must hold between options is tested after the loop, when all of them are known.
 */
#include "tools/peer/Options.h"

#include <arpa/inet.h>

#include <charconv>
#include <stdexcept>

namespace zv::peer {

// Goes to standard output for --help and to standard error after a bad command line. The 4
// intervals named under --keepalive repeat the factor in ParseOptions, so change the two together.
const char* const kUsage =
    "usage:\n"
    "  zvenira-peer providers\n"
    "  zvenira-peer search [--provider NAME] [--address HOST]\n"
    "  zvenira-peer create --room NAME --name PLAYER [--face N] [--nick NICK]\n"
    "                      [--provider NAME] [--address HOST]\n"
    "  zvenira-peer join --room NAME-OR-GUID --name PLAYER [--face N] [--nick NICK]\n"
    "                    [--provider NAME] [--address HOST]\n"
    "the provider (default: the LAN; with --address alone, the computer at that address):\n"
    "  --provider NAME   a name or GUID that 'providers' lists, or lan, address, nats\n"
    "  --address TEXT    address: a host name or address to search; nats: the message server,\n"
    "                    host[:port], nats://host:port or tls://host:port, several of one\n"
    "                    cluster separated by commas (default 127.0.0.1:4222)\n"
    "  zvenira-peer site-key            the first line of standard input is the entry password;\n"
    "                                   prints the site's key (64 hex digits) for --key-file\n"
    "the site (search, create, join):\n"
    "  --entry           the first line of standard input is the entry password (before the\n"
    "                    administration password when --admin is given too); without --entry\n"
    "                    or --key-file, the rooms of a site without an entry password\n"
    "  --key-file FILE   the key that site-key printed, from a file only its owner may read\n"
    "                    (mode 600) or a pipe such as /dev/fd/3: many peers of one site\n"
    "                    without a costly derivation each (argon2id, 64 MiB)\n"
    "options for tests:\n"
    "  --port N          discovery port (default 47651)\n"
    "  --search-ms MS    longest search\n"
    "  --keepalive MS    keep-alive interval; a silent player is dropped after 4 intervals\n"
    "  --loopback-only   search by broadcast on loopback alone\n"
    "  --bind A.B.C.D    the address our links to others start from (many peers on one\n"
    "                    machine, each from an address of its own such as 127.0.0.x)\n"
    "  --admin           the first line of standard input is the administration password;\n"
    "                    'disconnect ID' then sends a signed order\n"
    "in a room, one command a line on standard input:\n"
    "  say TEXT | private ID TEXT | disconnect ID | players | leave\n"
    "  raw ID HEX        sends the bytes as they are (for tests)\n"
    "end of input leaves the room. Every event is printed as one JSON object a line.\n";

namespace {

// Reads a whole decimal number within lo and hi, both included. The text must be used up to its
// end: "12x" stops at the x and is refused, as are an empty value, a leading space or plus sign,
// and a number too large for long long.
long long Number(const std::string& flag, const std::string& value, long long lo, long long hi) {
  long long n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n < lo || n > hi)
    throw std::invalid_argument(flag + " needs a number from " + std::to_string(lo) + " to " +
                                std::to_string(hi));
  return n;
}

std::uint32_t Ipv4(const std::string& flag, const std::string& value) {
  in_addr a{};
  if (inet_pton(AF_INET, value.c_str(), &a) != 1 || a.s_addr == 0)
    throw std::invalid_argument(flag + " needs an IPv4 address such as 127.0.0.2");
  return ntohl(a.s_addr);
}

}  // namespace

PeerOptions ParseOptions(const std::vector<std::string>& args) {
  if (args.empty()) throw std::invalid_argument("no command given");
  PeerOptions o;
  bool name_given = false;  // an empty name is allowed: a player may enter without one
  o.command = args[0];
  if (o.command != "providers" && o.command != "search" && o.command != "create" &&
      o.command != "join" && o.command != "site-key")
    throw std::invalid_argument("unknown command: " + o.command);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // The flags without a value are dealt with first and skip the rest of the turn, since
    // everything below takes the next word as a value.
    if (flag == "--admin") {
      o.admin = true;
      continue;
    }
    if (flag == "--loopback-only") {
      o.engine.loopback_only = true;
      continue;
    }
    if (flag == "--entry") {
      o.entry = true;
      continue;
    }
    if (i + 1 >= args.size()) throw std::invalid_argument(flag + " needs a value");
    // The next word is taken whatever it looks like, so "--name --admin" sets the name "--admin"
    // and not the admin flag. A flag given twice keeps its last value.
    const std::string& value = args[++i];
    if (flag == "--provider")
      o.provider = value;
    else if (flag == "--address")
      o.address = value;
    else if (flag == "--room")
      o.room = value;
    else if (flag == "--name")
      o.name = value, name_given = true;
    else if (flag == "--nick")
      o.nick = value;
    else if (flag == "--key-file")
      o.key_file = value;
    else if (flag == "--face")
      o.face = static_cast<std::int32_t>(Number(flag, value, INT32_MIN, INT32_MAX));
    else if (flag == "--bind")
      o.engine.local_ipv4 = Ipv4(flag, value);
    else if (flag == "--port")
      o.engine.discovery_port = static_cast<std::uint16_t>(Number(flag, value, 1, 65535));
    else if (flag == "--search-ms")
      o.engine.search_timeout = std::chrono::milliseconds(Number(flag, value, 1, 600000));
    else if (flag == "--keepalive") {
      // The timeout is derived from the interval, so the two cannot be set apart from the command
      // line: --keepalive 500 drops a silent player after 2000 ms.
      const auto ms = std::chrono::milliseconds(Number(flag, value, 1, 600000));
      o.engine.keepalive_interval = ms;
      o.engine.keepalive_timeout = 4 * ms;
    } else {
      throw std::invalid_argument("unknown option: " + flag);
    }
  }
  // Both options fill the same engine key, so with both given the key from the file would replace
  // the one derived from the password.
  if (o.entry && o.key_file)
    throw std::invalid_argument("--entry and --key-file exclude each other");
  const bool in_room = o.command == "create" || o.command == "join";
  // The room must have some text, but the name need only be given: --name "" passes, while leaving
  // --name out does not.
  if (in_room && (o.room.empty() || !name_given))
    throw std::invalid_argument(o.command + " needs --room and --name");
  return o;
}

}  // namespace zv::peer
