// Rooms on a message server that takes clients only over TLS. The client trusts what the
// system's trust store vouches for, and checks that the certificate names the host it dialled;
// a server that fails either check, or offers no TLS where a tls:// address asks for it, is
// refused, never talked to in plain text. Each case points OpenSSL's own trust store at a
// folder of the test (SSL_CERT_FILE, SSL_CERT_DIR), so the machine's store plays no part.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "tests/nats/message_server.h"
#include "tests/net/harness.h"

namespace zv::net::testing {
namespace {

using type = event::type;
using zv::testing::certificate;
using zv::testing::message_server;
using zv::testing::self_signed;

// The system's trust store holds exactly one certificate while it lives.
class trusted_store {
 public:
  trusted_store(const std::string& folder, const certificate& only) {
    const std::string empty_dir = folder + "/no-more";
    std::filesystem::create_directories(empty_dir);
    setenv("SSL_CERT_FILE", only.cert.c_str(), 1);
    setenv("SSL_CERT_DIR", empty_dir.c_str(), 1);
  }
  ~trusted_store() {
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
  }
};

class ServerTls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!message_server::available()) GTEST_SKIP() << "nats-server is not installed";
    std::string pattern = (std::filesystem::temp_directory_path() / "zv-tls-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    for_here_ = self_signed(folder_, "here", "DNS:localhost,IP:127.0.0.1");
    for_elsewhere_ = self_signed(folder_, "elsewhere", "DNS:elsewhere.example");
  }
  void TearDown() override {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  static venue at(const std::string& address) {
    return venue{server_provider_id, quick_options(), address};
  }

  std::string folder_;
  certificate for_here_, for_elsewhere_;
};

TEST_F(ServerTls, MembersMeetTalkAndLeaveOverTls) {
  message_server server(for_here_);
  const trusted_store store(folder_, for_here_);
  for (const std::string& address :
       {server.url(), "tls://localhost:" + std::to_string(server.port())}) {
    SCOPED_TRACE(address);
    member h{at(address)}, b{at(address)};
    const auto hid = h.host("room", "host");
    const auto rooms = b.search().rooms;
    ASSERT_EQ(rooms.size(), 1u);
    const auto bid = b.join_as(rooms[0].instance, "b");
    ASSERT_TRUE(h.wait_event(type::player_added, bid));
    b.send_text(hid, "over tls");
    EXPECT_TRUE(h.wait_message(bid, "over tls"));
    h.send_text(bid, "back");
    EXPECT_TRUE(b.wait_message(hid, "back"));
    b.s().close();
    EXPECT_TRUE(h.wait_event(type::player_removed, bid));
    h.s().close();
  }
}

TEST_F(ServerTls, AServerThatCannotProveItsNameOverTlsIsRefused) {
  enum class identity { here, elsewhere, none };
  struct reach {
    const char* what;
    identity server;          // the certificate the server shows, or no TLS at all
    bool store_holds_server;  // the trust store holds the server's certificate (else another)
    const char* scheme;       // of the address the user gives
    status expected;
  };
  const reach cases[] = {
      {"a trusted certificate for the address", identity::here, true, "tls", status::ok},
      {"a certificate the store does not vouch for", identity::here, false, "tls", status::refused},
      {"a trusted certificate for another name", identity::elsewhere, true, "tls", status::refused},
      {"no TLS behind a tls:// address", identity::none, false, "tls", status::refused},
      {"a nats:// address to a server that insists on TLS, not trusted", identity::here, false,
       "nats", status::refused},
      {"a nats:// address to a server that insists on TLS, trusted", identity::here, true, "nats",
       status::ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const certificate shown = c.server == identity::elsewhere ? for_elsewhere_ : for_here_;
    auto server = c.server == identity::none ? std::make_unique<message_server>()
                                             : std::make_unique<message_server>(shown);
    const trusted_store store(folder_, c.store_holds_server ? shown : for_elsewhere_);
    member m{at(std::string(c.scheme) + "://127.0.0.1:" + std::to_string(server->port()))};
    const auto found = m.search();
    EXPECT_EQ(found.code, c.expected) << to_string(found.code);
    EXPECT_TRUE(found.rooms.empty());

    create_room_params p;
    p.application = test_app;
    p.name = "room";
    p.ask = m.answer();
    EXPECT_EQ(m.s().create_room(p).get().code, c.expected) << "create";
  }
}

}  // namespace
}  // namespace zv::net::testing
