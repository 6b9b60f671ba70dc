#pragma once
// One connection to a message server (or a cluster of them) through the NATS C client, with the
// JetStream context that the room's entries need, shared by the sessions of a process that go to
// the same servers (shared()). The client's threads read, write and deliver;
// what they call here goes to the handlers given, which must never block (a handler that waited
// for an answer from the server would wait for the thread that has to deliver it).
#include <nats/nats.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/session.h"

namespace zv::net::nats {

struct message {
  std::string_view subject;
  std::string_view reply;
  std::span<const std::uint8_t> data;
  natsMsg* raw;  // headers and JetStream metadata
};
using handler = std::function<void(const message&)>;

// A change of one key as a watch reads it.
struct key_update {
  std::string_view key;
  std::uint64_t revision = 0;
  bool deleted = false;       // a delete or purge marker
  std::uint64_t pending = 0;  // how many more the watch has to read now
};
std::optional<key_update> as_key_update(const message& m, std::string_view bucket);

class connection {
 public:
  struct settings {
    std::chrono::milliseconds connect_timeout{3000};
    std::chrono::milliseconds ping_interval{1000};
    int max_pings_out = 4;
    std::chrono::milliseconds reconnect_wait{250};
  };
  struct callbacks {
    std::function<void()> lost;     // the server is gone; the client keeps trying to get back
    std::function<void()> back;     // connected again (subscriptions renewed)
    std::function<void()> dropped;  // the client dropped messages for us (we read too slowly)
  };

  // A subscription ends when its handle goes; its handler may still run once or twice while
  // the client lets go of it.
  class subscription {
   public:
    explicit subscription(natsSubscription* s) : sub_(s) {}
    ~subscription();
    subscription(const subscription&) = delete;
    subscription& operator=(const subscription&) = delete;
    natsSubscription* raw() const { return sub_; }

   private:
    natsSubscription* sub_;
  };

  // A bucket of the server's key-value store, opened by one session.
  class bucket {
   public:
    bucket(kvStore* kv, std::string stream) : kv_(kv), stream_(std::move(stream)) {}
    ~bucket();
    bucket(const bucket&) = delete;
    bucket& operator=(const bucket&) = delete;

   private:
    friend class connection;
    kvStore* kv_;
    std::string stream_;  // the bucket's stream
  };

  // Connects (blocking, within the connect timeout). nullptr when no server could be reached
  // (failure connection_failed) or a server failed the TLS checks (failure refused): a
  // certificate that the system's trust store does not vouch for or that names another host, or
  // a server without TLS when a tls:// URL asks for it. Never falls back to plain text.
  static std::unique_ptr<connection> open(const std::vector<std::string>& urls, const settings& s,
                                          status& failure);
  // The process's connection for `purpose` to these servers: the one already open while it is
  // connected, else a new one (opened as open() does). It closes with the last holder.
  static std::shared_ptr<connection> shared(const std::string& purpose,
                                            const std::vector<std::string>& urls, const settings& s,
                                            status& failure);
  ~connection();  // closes and waits until the client calls nothing here any more

  // Every holder hears of the connection's losses and returns under a number of its own.
  // unlisten() returns once none of its calls runs or will run: never call it from one of them,
  // nor while holding a lock that they take.
  std::uint64_t listen(callbacks cb);
  void unlisten(std::uint64_t id);

  void publish(const std::string& subject, std::span<const std::uint8_t> data,
               const char* reply = nullptr);
  // Writes a key of the bucket without waiting for the server's answer; with last, only if the
  // key's revision is still that one when it arrives.
  void publish_key(const std::string& bucket, const std::string& key,
                   std::span<const std::uint8_t> data, std::uint64_t last);
  // Everything published so far has reached the server (blocking).
  bool flush(std::chrono::milliseconds timeout);
  std::string new_inbox();
  std::unique_ptr<subscription> subscribe(const std::string& subject, handler h);
  // A subscription whose messages wait in the client, apart from every other subscription's,
  // until take() hands them over: what comes there is not queued behind the others' traffic.
  std::unique_ptr<subscription> subscribe_held(const std::string& subject);
  // Hands everything waiting at a held subscription to h, without waiting for more.
  static void take(subscription& s, const handler& h);

  // The key-value bucket (blocking calls); nullptr when it is missing and not to be made, or the
  // server refuses. open_bucket makes it when create is set and it is missing: replicated on
  // three servers of a cluster, on one otherwise.
  std::unique_ptr<bucket> open_bucket(const std::string& name, bool create);
  std::optional<std::uint64_t> create_key(bucket& b, const std::string& key,
                                          std::span<const std::uint8_t> value);
  // Reads the latest value of every key under filter, then every change, in the bucket's order.
  std::unique_ptr<subscription> watch(bucket& b, const std::string& filter,
                                      std::chrono::milliseconds heartbeat, handler h);
  // How many messages a fresh watch will have delivered once it has read every entry that was
  // there when it began.
  std::optional<std::uint64_t> backlog(subscription& watch);
  bool connected() const;
  std::size_t max_payload() const;

 private:
  struct closure;
  connection() = default;
  closure* track(handler h);
  static void on_message(natsConnection*, natsSubscription*, natsMsg* m, void* c);
  static void on_complete(void* c);
  static void on_lost(natsConnection*, void* c);
  static void on_back(natsConnection*, void* c);
  static void on_closed(natsConnection*, void* c);
  static void on_error(natsConnection*, natsSubscription*, natsStatus s, void* c);

  template <class Call>
  void tell(Call call);

  std::mutex listeners_lock_;  // held while a listener is called
  std::map<std::uint64_t, callbacks> listeners_;
  std::uint64_t next_listener_ = 1;
  natsConnection* nc_ = nullptr;
  jsCtx* js_ = nullptr;
  std::chrono::milliseconds wait_{3000};
  std::mutex lock_;
  std::condition_variable changed_;
  int live_closures_ = 0;
  bool closed_ = false;
};

}  // namespace zv::net::nats
