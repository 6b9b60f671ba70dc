// Searches on a LAN shared with other sites and with outsiders: a search shows the rooms of its
// own site alone, never a room that somebody without the key makes up or replays, and at most a
// bounded number of rooms.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <asio.hpp>
#include <atomic>
#include <functional>
#include <thread>

#include "platform/net/discovery.h"
#include "platform/net/sealed.h"
#include "tests/net/harness.h"

namespace zv::net::testing {
namespace {

using namespace std::chrono_literals;
using asio::ip::udp;

options with_key(const site_key& key) {
  auto o = quick_options();
  o.key = key;
  return o;
}

std::vector<room_info> search(member& m) { return m.s().search(test_app, 0ms, {}).get().rooms; }

bool lists(const std::vector<room_info>& rooms, const std::string& name) {
  return std::any_of(rooms.begin(), rooms.end(),
                     [&](const room_info& r) { return r.name == name; });
}

// One datagram, or -1 once the socket's receive timeout passes (Asio's own receive would wait on).
ssize_t receive(udp::socket& s, std::array<std::uint8_t, 2048>& buffer, udp::endpoint& from) {
  socklen_t length = static_cast<socklen_t>(from.capacity());
  auto n = ::recvfrom(s.native_handle(), buffer.data(), buffer.size(), 0, from.data(), &length);
  if (n >= 0) from.resize(length);
  return n;
}

// Somebody on the discovery port who answers every probe it hears with whatever answer() makes of
// the probe's bytes (the nonce is in the clear, so anybody can read it).
class fake_responder {
 public:
  using answers =
      std::function<std::vector<std::vector<std::uint8_t>>(std::span<const std::uint8_t> probe)>;
  explicit fake_responder(answers make) : make_(std::move(make)) {
    socket_.open(udp::v4());
    socket_.set_option(asio::socket_base::reuse_address(true));
    socket_.bind({asio::ip::address_v4::any(), quick_options().discovery_port});
    timeval tv{0, 100'000};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { run(); });
  }
  ~fake_responder() {
    stop_ = true;
    thread_.join();
  }
  int probes_heard() const { return heard_; }

 private:
  void run() {
    while (!stop_) {
      std::array<std::uint8_t, 2048> buffer;
      udp::endpoint from;
      auto n = receive(socket_, buffer, from);
      if (n <= 0 ||
          sealed::kind_of(std::span(buffer.data(), std::size_t(n))) != wire::datagram_kind::probe)
        continue;
      asio::error_code ec;
      ++heard_;
      int sent = 0;
      for (auto& a : make_(std::span(buffer.data(), std::size_t(n)))) {
        socket_.send_to(asio::buffer(a), from, 0, ec);
        if (++sent % 32 == 0)
          std::this_thread::sleep_for(2ms);  // within the searcher's receive buffer
      }
    }
  }
  asio::io_context io_;
  udp::socket socket_{io_};
  answers make_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> heard_ = 0;
  std::thread thread_;
};

sealed::nonce nonce_of(std::span<const std::uint8_t> probe) {
  sealed::nonce n;
  std::copy_n(probe.begin() + sealed::header_size - sealed::nonce_size, n.size(), n.begin());
  return n;
}

wire::answer room_answer(const std::string& name) {
  return {sealed::now_seconds(), test_app, guid::random(), 4242, 1, 0, name};
}

TEST(SealedSearch, SitesOfDifferentEntryPasswordsOnOneLanSeeOnlyTheirOwnRooms) {
  // Each site's key derived apart, as by copies set up separately.
  auto first = derive_site_key("ПЕРВЫЙ");
  auto second = derive_site_key("ВТОРОЙ");
  member a(with_key(first)), b(with_key(second)), open_site;
  a.host("first's room", "a");
  b.host("second's room", "b");
  open_site.host("open room", "o");

  member first_again(with_key(derive_site_key("ПЕРВЫЙ"))), second_again(with_key(second)), outsider;
  auto seen_by_first = search(first_again);
  EXPECT_TRUE(lists(seen_by_first, "first's room"));
  EXPECT_FALSE(lists(seen_by_first, "second's room"));
  EXPECT_FALSE(lists(seen_by_first, "open room"));
  auto seen_by_second = search(second_again);
  EXPECT_TRUE(lists(seen_by_second, "second's room"));
  EXPECT_EQ(seen_by_second.size(), 1u);
  auto seen_by_outsider = search(outsider);  // the program's own key: the empty password's
  EXPECT_TRUE(lists(seen_by_outsider, "open room"));
  EXPECT_EQ(seen_by_outsider.size(), 1u);

  // The same password set up apart is one site: it joins and talks.
  auto joined = first_again.join_as(instance_of(a), "again");
  ASSERT_NE(joined, 0u);
  first_again.send_text(0, "hello");
  EXPECT_TRUE(a.wait_message(joined, "hello"));
}

TEST(SealedSearch, NobodyWithoutTheKeyShowsARoomNotEvenByReplayingARealAnswer) {
  auto searcher_options = quick_options();
  // A real room's answer, recorded off the wire, for a probe of its own site.
  std::vector<std::uint8_t> recorded;
  {
    member h;
    h.host("the real room", "h");
    asio::io_context io;
    udp::socket s(io, udp::endpoint(udp::v4(), 0));
    s.set_option(asio::socket_base::broadcast(true));
    sealed::nonce n;
    auto probe =
        sealed::seal_probe(sealed::discovery_key(open_site_key()), wire::datagram_kind::probe,
                           {sealed::now_seconds(), test_app, {}}, n);
    s.send_to(asio::buffer(probe),
              {asio::ip::address_v4(0x7FFFFFFF), searcher_options.discovery_port});
    timeval tv{5, 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::array<std::uint8_t, 2048> buffer;
    udp::endpoint from;
    auto got = receive(s, buffer, from);
    ASSERT_GT(got, 0) << "the real room did not answer";
    recorded.assign(buffer.begin(), buffer.begin() + got);
    ASSERT_TRUE(sealed::open_answer(sealed::discovery_key(open_site_key()), recorded, n,
                                    sealed::now_seconds()));
  }
  site_key outsiders{};
  outsiders.bytes[0] = 7;
  fake_responder fakes([&](std::span<const std::uint8_t> probe) {
    auto n = nonce_of(probe);
    auto plain = wire::encode(room_answer("plain"));
    return std::vector<std::vector<std::uint8_t>>{
        recorded,  // replayed
        sealed::seal_answer(sealed::discovery_key(outsiders), room_answer("forged"),
                            n),                                         // another key
        sealed::seal(subkey{}, wire::datagram_kind::answer, plain, n),  // a guessed key
        std::vector<std::uint8_t>(probe.begin(), probe.end()),          // the probe echoed
    };
  });
  member searcher(searcher_options);
  EXPECT_TRUE(search(searcher).empty());
  EXPECT_GT(fakes.probes_heard(), 0) << "the fakes never heard the probe: the test shows nothing";
}

TEST(SealedSearch, ASearchKeepsAtMostItsBoundOfRooms) {
  // An insider (the key is the open one) answers one probe for far more rooms than any LAN holds.
  const auto key = sealed::discovery_key(open_site_key());
  fake_responder flood([&](std::span<const std::uint8_t> probe) {
    std::vector<std::vector<std::uint8_t>> out;
    for (int i = 0; i < 300; ++i)
      out.push_back(sealed::seal_answer(key, room_answer("room"), nonce_of(probe)));
    return out;
  });
  // The fake's answers may trickle in on a loaded machine: the search waits for every one of them.
  auto opts = quick_options();
  opts.search_quiet = std::chrono::milliseconds(1000);
  member m(opts);
  auto rooms = search(m);
  EXPECT_EQ(rooms.size(), searcher::max_rooms);
}

// A host that a crowd is joining answers late. A search allowed a long time waits for it, and
// the answer counts once it comes.
TEST(SealedSearch, ALongSearchWaitsForAHostThatAnswersLate) {
  const auto key = sealed::discovery_key(open_site_key());
  fake_responder slow([&](std::span<const std::uint8_t> probe) {
    std::this_thread::sleep_for(400ms);  // longer than a search that nobody answers lasts
    return std::vector<std::vector<std::uint8_t>>{
        sealed::seal_answer(key, room_answer("busy host"), nonce_of(probe))};
  });
  auto opts = quick_options();
  opts.search_timeout = 40s;  // nobody answering, it would end after 5 s
  member m(opts);
  EXPECT_TRUE(lists(search(m), "busy host"));
}

// An insider replays one probe at a host as fast as a thread can send: the probe is answered a
// few times, not once a copy (that made 573,354 answers in 8 s), and honest searches meanwhile
// find the room every time.
TEST(SealedSearch, AReplayedProbeIsAnsweredAFewTimesAndSearchesStillFindTheRoom) {
  member h;
  h.host("flooded", "h");
  sealed::nonce n;
  const auto probe =
      sealed::seal_probe(sealed::discovery_key(open_site_key()), wire::datagram_kind::probe,
                         {sealed::now_seconds(), test_app, {}}, n);
  asio::io_context io;
  udp::socket flooder(io, udp::endpoint(udp::v4(), 0));
  const udp::endpoint host(asio::ip::address_v4::loopback(), quick_options().discovery_port);
  std::atomic<bool> stop = false;
  std::atomic<long> sent = 0;
  std::thread flood([&] {
    while (!stop) {
      ::sendto(flooder.native_handle(), probe.data(), probe.size(), 0, host.data(), host.size());
      sent.fetch_add(1, std::memory_order_relaxed);
    }
  });
  member searcher;
  int found = 0;
  for (int i = 0; i < 3; ++i) found += lists(search(searcher), "flooded") ? 1 : 0;
  stop = true;
  flood.join();
  std::size_t answers = 0;
  std::array<std::uint8_t, 2048> buffer;
  while (::recv(flooder.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) ++answers;
  EXPECT_EQ(found, 3) << sent << " replays";
  EXPECT_LE(answers, std::size_t{answer_limits::answers_per_probe}) << sent << " replays";
  EXPECT_GT(answers, 0u) << "the replays never reached the host: the test shows nothing";
}

}  // namespace
}  // namespace zv::net::testing
