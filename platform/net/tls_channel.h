#pragma once
// One link's TLS session, driven by the link itself rather than by a stream of its own: the
// link receives the bytes, hands them in, and sends what comes out. So a read takes every record
// that came in one go, a batch of frames leaves as one write of as few records as fit (up to
// 16 KiB each), and the only buffers a quiet link keeps are the link's own. Engine thread only.
#include <openssl/ssl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zv::net {

class tls_context;

class tls_channel {
 public:
  // connecting: this side opened the connection (the TLS client).
  tls_channel(tls_context& context, bool connecting);
  ~tls_channel();
  tls_channel(const tls_channel&) = delete;
  tls_channel& operator=(const tls_channel&) = delete;

  // refused: the peer turned our key down (it holds another site's key, or is a copy of another
  // version); failed: anything else (not TLS at all, a connection cut in the middle).
  enum class step { done, more, failed, refused };
  // Takes the handshake as far as the bytes received allow: done, more (bytes from the peer
  // are needed), refused or failed.
  step handshake();

  // Bytes from the connection. They are read in place: keep() before they go away.
  void received(std::span<const std::uint8_t> bytes);
  // Copies what the session has not taken yet of the bytes received.
  void keep();
  // Something received is still to be taken: records not opened yet, or plaintext not read.
  bool buffered() const;
  // Plaintext into `into`: its length, 0 when more bytes from the peer are needed, -1 when the
  // link is broken (a record that does not open, or the peer's end of the session).
  std::ptrdiff_t read(std::span<std::uint8_t> into);

  // Seals plaintext into records, appended to what waits to be sent.
  bool seal(std::span<const std::uint8_t> plain);
  // What waits to be sent (records, handshake messages): swapped into `out`.
  void take_sealed(std::vector<std::uint8_t>& out);
  bool has_sealed() const { return !sealed_.empty(); }

  // Once the handshake is done: a value both ends of this TLS session derive alike and nobody
  // else can (an exporter of the session's keys), so that what is proven over this link cannot
  // be passed on over another, as a relay would.
  std::array<std::uint8_t, 32> binding() const;

 private:
  static const BIO_METHOD* transport();
  static int bio_write(BIO* b, const char* data, int length);
  static int bio_read(BIO* b, char* data, int length);

  SSL* ssl_ = nullptr;
  std::span<const std::uint8_t> input_;  // received, not copied (until keep())
  std::vector<std::uint8_t> kept_;       // received and copied, from kept_at_ on
  std::size_t kept_at_ = 0;
  std::vector<std::uint8_t> sealed_;
};

}  // namespace zv::net
