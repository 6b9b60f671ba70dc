// zvenira-bench seal: what a link's TLS costs per frame on the I/O thread, without sockets. Two
// links' TLS sessions (tls_channel) end their handshake in memory; then one side seals chat
// records (288 bytes and a frame header, as a line to everybody queues them) and the other side
// opens them: one frame a record, as a line in flight leaves, and a burst of 64 in one go, as a
// busy sender's batch does. Figures in nanoseconds per frame, medians of 15 rounds.
#include <cstdio>
#include <vector>

#include "bench/Mode.h"
#include "bench/Report.h"
#include "bench/TlsHandshake.h"
#include "platform/net/site_key.h"
#include "platform/net/tls.h"
#include "platform/net/tls_channel.h"
#include "platform/net/wire.h"

namespace zv::bench {
namespace {

int run_seal(const std::vector<std::string>&) {
  net::tls_context context(net::open_site_key(), net::wire::version);
  // One pair to time sealing alone (what it seals is dropped), one to time opening.
  net::tls_channel sealer(context, true), sink(context, false);
  net::tls_channel client(context, true), server(context, false);
  shake_in_memory(sealer, sink);
  shake_in_memory(client, server);

  std::vector<std::uint8_t> frame;
  net::wire::encode_data(std::vector<std::uint8_t>(288, 'x'), frame);
  std::vector<std::uint8_t> sealed, opened(64 * 1024);
  const int rounds = 15, per_round = 2000;
  for (const int burst : {1, 64}) {
    std::vector<std::uint8_t> plain;
    for (int i = 0; i < burst; ++i) plain.insert(plain.end(), frame.begin(), frame.end());
    const int calls = per_round / burst + 1;
    std::vector<double> seal_ns, open_ns;
    for (int r = 0; r < rounds; ++r) {
      // Sealing alone, into one buffer, as a link's write does.
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < calls; ++i) {
        if (!sealer.seal(plain)) throw std::runtime_error("a seal failed");
        sealer.take_sealed(sealed);
      }
      const auto t1 = std::chrono::steady_clock::now();
      // Opening: records sealed beforehand, handed over one call's worth at a time.
      std::vector<std::vector<std::uint8_t>> records(static_cast<std::size_t>(calls));
      for (auto& record : records) {
        if (!client.seal(plain)) throw std::runtime_error("a seal failed");
        client.take_sealed(record);
      }
      std::size_t taken = 0;
      const auto t2 = std::chrono::steady_clock::now();
      for (auto& record : records) {
        server.received(record);
        for (std::ptrdiff_t n; (n = server.read(opened)) > 0;) taken += static_cast<std::size_t>(n);
        server.keep();
      }
      const auto t3 = std::chrono::steady_clock::now();
      if (taken != plain.size() * records.size()) throw std::runtime_error("a record was lost");
      const double frames = static_cast<double>(calls) * burst;
      seal_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / frames);
      open_ns.push_back(std::chrono::duration<double, std::nano>(t3 - t2).count() / frames);
    }
    report({"seal_per_frame",
            {{"burst", double(burst)}},
            percentile(seal_ns, 50),
            std::nullopt,
            "ns"});
    report({"open_per_frame",
            {{"burst", double(burst)}},
            percentile(open_ns, 50),
            std::nullopt,
            "ns"});
  }
  return 0;
}

}  // namespace

ZV_BENCH_MODE("seal", run_seal);

}  // namespace zv::bench
