#pragma once
// A member of a room that speaks the session frames by hand on a raw link
// (tests/support/RawLink.h): it joins the host at 127.0.0.1:port over TLS with the tests' site key,
// creates its player, and then, on a thread of its own, keeps its link alive and floods the host's
// player with data frames as fast as the socket takes them when asked, reading and dropping
// whatever comes back. It opens no mesh links and accepts none: it is a flood, not a polite member.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/guid.h"
#include "tests/support/RawLink.h"

namespace zv::testing {

class RawMember {
 public:
  // nullptr, and why, when the room does not take it in.
  static std::unique_ptr<RawMember> Join(std::uint16_t port, const net::guid& application,
                                         const net::guid& instance, const std::string& name,
                                         std::string& why);
  ~RawMember();
  RawMember(const RawMember&) = delete;
  RawMember& operator=(const RawMember&) = delete;

  std::uint32_t Player() const { return player_; }
  std::uint32_t HostPlayer() const { return host_player_; }

  // Sends the payload as one data frame after another until Stop(), until the host closes, or
  // (limit > 0) once at least `limit` frames have gone. Once only.
  void Flood(std::vector<std::uint8_t> payload, std::uint64_t limit = 0);
  // Ends the flood; the link stays (and stays alive) until this object goes.
  void Stop() { stop_ = true; }
  std::uint64_t FramesSent() const { return sent_; }
  bool Closed() const { return closed_; }  // the host ended the link

 private:
  explicit RawMember(std::unique_ptr<RawLink> link) : link_(std::move(link)) {}
  void Run();

  std::unique_ptr<RawLink> link_;
  std::uint32_t player_ = 0, host_player_ = 0;
  std::mutex lock_;
  std::vector<std::uint8_t> frames_;  // one batch of the flood; empty while there is none
  std::uint64_t frames_per_batch_ = 0, limit_ = 0;
  std::atomic<bool> flooding_ = false, stop_ = false, ending_ = false, closed_ = false;
  std::atomic<std::uint64_t> sent_ = 0;
  std::thread thread_;
};

}  // namespace zv::testing
