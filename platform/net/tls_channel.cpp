#include "platform/net/tls_channel.h"

#include <openssl/err.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/net/tls.h"

namespace zv::net {
namespace {

long bio_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

// The alerts a peer sends when our key is not its own: the binder of our key does not verify
// (illegal_parameter from OpenSSL 3.0, decrypt_error in the standard's words), or it found no key
// to share with us (handshake_failure, unknown_psk_identity). OpenSSL reports a received alert as
// its code plus SSL_AD_REASON_OFFSET.
bool key_refused(unsigned long error) {
  if (ERR_GET_LIB(error) != ERR_LIB_SSL) return false;
  switch (ERR_GET_REASON(error) - SSL_AD_REASON_OFFSET) {
    case SSL_AD_ILLEGAL_PARAMETER:
    case SSL_AD_DECRYPT_ERROR:
    case SSL_AD_HANDSHAKE_FAILURE:
    case SSL_AD_UNKNOWN_PSK_IDENTITY: return true;
    default: return false;
  }
}

}  // namespace

// The TLS session's transport: reads take the bytes the link received, writes append to what
// waits to be sent. Made once and never changed.
const BIO_METHOD* tls_channel::transport() {
  static const BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zvenira link");
    if (!m || !BIO_meth_set_write(m, tls_channel::bio_write) ||
        !BIO_meth_set_read(m, tls_channel::bio_read) || !BIO_meth_set_ctrl(m, bio_ctrl) ||
        !BIO_meth_set_create(m, bio_create))
      throw std::runtime_error("TLS: no transport for the links");
    return m;
  }();
  return method;
}

tls_channel::tls_channel(tls_context& context, bool connecting)
    : ssl_(SSL_new(context.native().native_handle())) {
  BIO* bio = ssl_ ? BIO_new(transport()) : nullptr;
  if (!bio) {
    SSL_free(ssl_);
    throw std::runtime_error("TLS: no session for a link");
  }
  BIO_set_data(bio, this);
  SSL_set_bio(ssl_, bio, bio);  // one reference, for both directions
  if (connecting)
    SSL_set_connect_state(ssl_);
  else
    SSL_set_accept_state(ssl_);
}

tls_channel::~tls_channel() { SSL_free(ssl_); }

int tls_channel::bio_write(BIO* b, const char* data, int length) {
  auto* self = static_cast<tls_channel*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  self->sealed_.insert(self->sealed_.end(), bytes, bytes + length);
  return length;
}

int tls_channel::bio_read(BIO* b, char* data, int length) {
  auto* self = static_cast<tls_channel*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  std::size_t want = static_cast<std::size_t>(std::max(length, 0));
  std::size_t n = 0;
  if (self->kept_at_ < self->kept_.size()) {
    n = std::min(want, self->kept_.size() - self->kept_at_);
    std::memcpy(data, self->kept_.data() + self->kept_at_, n);
    self->kept_at_ += n;
    if (self->kept_at_ == self->kept_.size()) self->kept_.clear(), self->kept_at_ = 0;
  } else if (!self->input_.empty()) {
    n = std::min(want, self->input_.size());
    std::memcpy(data, self->input_.data(), n);
    self->input_ = self->input_.subspan(n);
  }
  if (n == 0) {
    BIO_set_retry_read(b);
    return -1;
  }
  return static_cast<int>(n);
}

tls_channel::step tls_channel::handshake() {
  int r = SSL_do_handshake(ssl_);
  if (r == 1) return step::done;
  if (SSL_get_error(ssl_, r) == SSL_ERROR_WANT_READ) return step::more;
  const bool refused = key_refused(ERR_peek_error());
  ERR_clear_error();  // what failed is in the link's state; the next link starts clean
  return refused ? step::refused : step::failed;
}

void tls_channel::received(std::span<const std::uint8_t> bytes) {
  if (kept_at_ < kept_.size() || !input_.empty()) {
    keep();
    kept_.insert(kept_.end(), bytes.begin(), bytes.end());
  } else {
    input_ = bytes;
  }
}

void tls_channel::keep() {
  if (input_.empty()) return;
  kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(kept_at_));
  kept_at_ = 0;
  kept_.insert(kept_.end(), input_.begin(), input_.end());
  input_ = {};
}

bool tls_channel::buffered() const {
  return kept_at_ < kept_.size() || !input_.empty() || SSL_pending(ssl_) > 0;
}

std::ptrdiff_t tls_channel::read(std::span<std::uint8_t> into) {
  std::size_t n = 0;
  if (SSL_read_ex(ssl_, into.data(), into.size(), &n) == 1) return static_cast<std::ptrdiff_t>(n);
  if (SSL_get_error(ssl_, 0) == SSL_ERROR_WANT_READ) return 0;
  ERR_clear_error();
  return -1;  // a record that does not open, or the peer ended the session
}

bool tls_channel::seal(std::span<const std::uint8_t> plain) {
  while (!plain.empty()) {
    std::size_t n = 0;
    if (SSL_write_ex(ssl_, plain.data(), plain.size(), &n) != 1) {
      ERR_clear_error();
      return false;
    }
    plain = plain.subspan(n);
  }
  return true;
}

std::array<std::uint8_t, 32> tls_channel::binding() const {
  static constexpr char label[] = "EXPORTER-zvenira-link";
  std::array<std::uint8_t, 32> out{};
  if (SSL_export_keying_material(ssl_, out.data(), out.size(), label, sizeof label - 1, nullptr, 0,
                                 0) != 1) {
    ERR_clear_error();
    out.fill(0);
  }
  return out;
}

void tls_channel::take_sealed(std::vector<std::uint8_t>& out) {
  out.clear();
  out.swap(sealed_);
}

}  // namespace zv::net
