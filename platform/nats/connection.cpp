/*
 * Wraps a NATS C client connection: it opens or shares one, publishes, subscribes, and reads and
 * writes key-value buckets. Pushed messages travel from the client's threads through on_message()
 * to the handler in a heap-allocated closure, while held subscriptions keep theirs until take()
 * fetches them. Each closure is counted by track() and freed by on_complete(), and the destructor
 * waits for that count to reach zero, since the client holds raw pointers to the connection.
 * Losses and returns of the server reach the listeners through tell().
 */
#include "platform/nats/connection.h"

#include <cstring>

namespace zv::net::nats {

// What a subscription's handler needs; freed by the client's completion call, after which it
// calls nothing more for that subscription.
struct connection::closure {
  connection* owner;
  handler h;
};

namespace {

bool starts_with_tls(const std::string& url) { return url.rfind("tls://", 0) == 0; }

std::string header(natsMsg* m, const char* name) {
  const char* value = nullptr;
  if (natsMsgHeader_Get(m, name, &value) != NATS_OK || !value) return {};
  return value;
}

// The views point into the client's message and end with natsMsg_Destroy(), so a handler must copy
// what it wants to keep. A missing reply becomes "", because a string_view must not be built from
// null.
message view_of(natsMsg* m) {
  const char* reply = natsMsg_GetReply(m);
  return {natsMsg_GetSubject(m), reply ? reply : "",
          std::span(reinterpret_cast<const std::uint8_t*>(natsMsg_GetData(m)),
                    static_cast<std::size_t>(natsMsg_GetDataLength(m))),
          m};
}

}  // namespace

std::optional<key_update> as_key_update(const message& m, std::string_view bucket) {
  // For bucket "b", the subject "$KV.b.x.y" gives the key "x.y"; another bucket's subject gives
  // nullopt. The key is a view into the message's subject and lives no longer than the message.
  const std::string prefix = "$KV." + std::string(bucket) + ".";
  if (m.subject.substr(0, prefix.size()) != prefix) return std::nullopt;
  jsMsgMetaData* meta = nullptr;
  if (natsMsg_GetMetaData(&meta, m.raw) != NATS_OK) return std::nullopt;
  key_update u;
  u.key = m.subject.substr(prefix.size());
  u.revision = meta->Sequence.Stream;
  u.pending = meta->NumPending;
  jsMsgMetaData_Destroy(meta);
  const std::string op = header(m.raw, "KV-Operation");
  // An ordinary write has no such header, so op is empty and the entry counts as live.
  u.deleted = op == "DEL" || op == "PURGE";
  return u;
}

connection::subscription::~subscription() {
  // This does not free the handler's closure: the client may still be using it, and on_complete()
  // deletes it later.
  natsSubscription_Unsubscribe(sub_);
  natsSubscription_Destroy(sub_);
}

std::unique_ptr<connection> connection::open(const std::vector<std::string>& urls,
                                             const settings& s, status& failure) {
  // Set first, so that each early return reports it; only the TLS statuses below change it to
  // refused.
  failure = status::connection_failed;
  std::unique_ptr<connection> c(new connection());
  c->wait_ = s.connect_timeout;
  natsOptions* o = nullptr;
  if (urls.empty() || natsOptions_Create(&o) != NATS_OK) return nullptr;
  std::vector<const char*> list;
  bool secure = false;
  for (const auto& u : urls) {
    list.push_back(u.c_str());
    secure = secure || starts_with_tls(u);
  }
  natsStatus st = natsOptions_SetServers(o, list.data(), static_cast<int>(list.size()));
  if (st == NATS_OK && secure) st = natsOptions_SetSecure(o, true);
  // The servers in the order the user gave them (the nearest first), not shuffled.
  if (st == NATS_OK) st = natsOptions_SetNoRandomize(o, true);
  if (st == NATS_OK) st = natsOptions_SetTimeout(o, s.connect_timeout.count());
  if (st == NATS_OK) st = natsOptions_SetPingInterval(o, s.ping_interval.count());
  // With the defaults, a ping goes out every 1000 ms and 4 may stay unanswered, so a silent server
  // counts as lost after about five seconds.
  if (st == NATS_OK) st = natsOptions_SetMaxPingsOut(o, s.max_pings_out);
  // The session decides when the server has been gone too long; until then the client tries.
  if (st == NATS_OK) st = natsOptions_SetMaxReconnect(o, 1 << 30);
  if (st == NATS_OK) st = natsOptions_SetReconnectWait(o, s.reconnect_wait.count());
  if (st == NATS_OK) st = natsOptions_SetSendAsap(o, true);  // a line goes out at once
  // Every connection of the process shares the client's delivery threads.
  if (st == NATS_OK) st = natsOptions_UseGlobalMessageDelivery(o, true);
  // A request under way when the server goes fails at once instead of waiting out its timeout.
  if (st == NATS_OK) st = natsOptions_SetFailRequestsOnDisconnect(o, true);
  // The callbacks get the bare pointer, so the object must stay at this address until the client
  // has made its last call; the destructor sees to that.
  if (st == NATS_OK) st = natsOptions_SetDisconnectedCB(o, on_lost, c.get());
  if (st == NATS_OK) st = natsOptions_SetReconnectedCB(o, on_back, c.get());
  if (st == NATS_OK) st = natsOptions_SetClosedCB(o, on_closed, c.get());
  if (st == NATS_OK) st = natsOptions_SetErrorHandler(o, on_error, c.get());
  if (st == NATS_OK) st = natsConnection_Connect(&c->nc_, o);
  natsOptions_Destroy(o);
  if (st != NATS_OK) {
    // The destructor takes null to mean that there is nothing to close or wait for.
    c->nc_ = nullptr;
    // WANTED: we asked for TLS and the server offers none; REQUIRED: the other way round.
    if (st == NATS_SSL_ERROR || st == NATS_SECURE_CONNECTION_WANTED ||
        st == NATS_SECURE_CONNECTION_REQUIRED)
      failure = status::refused;
    return nullptr;
  }
  jsOptions jo;
  jsOptions_Init(&jo);
  jo.Wait = s.connect_timeout.count();
  // A server without JetStream is no failure here: plain messages still work, and open_bucket()
  // and watch() return nullptr.
  if (natsConnection_JetStream(&c->js_, c->nc_, &jo) != NATS_OK) c->js_ = nullptr;
  return c;
}

std::shared_ptr<connection> connection::shared(const std::string& purpose,
                                               const std::vector<std::string>& urls,
                                               const settings& s, status& failure) {
  static std::mutex lock;
  static std::map<std::pair<std::string, std::vector<std::string>>, std::weak_ptr<connection>>
      open_ones;
  // Held through open() as well, so a second caller for the same servers waits for the first one's
  // attempt and then shares its connection.
  std::lock_guard guard(lock);
  failure = status::ok;
  // The order of the URLs is part of the key: the same servers listed differently get a connection
  // of their own.
  auto& slot = open_ones[{purpose, urls}];
  if (auto c = slot.lock(); c && c->connected()) return c;
  // One that lost its server stays with its holders (the client brings it back); a newcomer gets
  // a fresh one, and so a failure of its own when the server is gone.
  std::shared_ptr<connection> c = open(urls, s, failure);
  slot = c;
  // Also sweeps out the slot just written when open() failed, since an empty weak_ptr counts as
  // expired.
  std::erase_if(open_ones, [](const auto& o) { return o.second.expired(); });
  return c;
}

connection::bucket::~bucket() { kvStore_Destroy(kv_); }

std::uint64_t connection::listen(callbacks cb) {
  std::lock_guard guard(listeners_lock_);
  listeners_.emplace(next_listener_, std::move(cb));
  return next_listener_++;
}

void connection::unlisten(std::uint64_t id) {
  std::lock_guard guard(listeners_lock_);
  listeners_.erase(id);
}

// Holding the lock through the calls is what lets unlisten() promise that none is still running. A
// callback that calls listen() or unlisten() would block on its own lock.
template <class Call>
void connection::tell(Call call) {
  std::lock_guard guard(listeners_lock_);
  for (auto& [id, cb] : listeners_) call(cb);
}

connection::~connection() {
  if (!nc_) return;
  if (js_) jsCtx_Destroy(js_);
  natsConnection_Close(nc_);
  {
    // The client calls the closed callback last, and completes every subscription it had.
    std::unique_lock guard(lock_);
    // Bounded, so that a client that forgot a completion leaks a closure rather than hangs.
    changed_.wait_for(guard, std::chrono::seconds(5),
                      [&] { return closed_ && live_closures_ == 0; });
  }
  natsConnection_Destroy(nc_);
}

// Returns without word of delivery; flush() tells whether the server has taken what was queued.
// With a reply subject, the answer goes to whoever subscribed to that subject.
void connection::publish(const std::string& subject, std::span<const std::uint8_t> data,
                         const char* reply) {
  if (reply)
    natsConnection_PublishRequest(nc_, subject.c_str(), reply, data.data(),
                                  static_cast<int>(data.size()));
  else
    natsConnection_Publish(nc_, subject.c_str(), data.data(), static_cast<int>(data.size()));
}

void connection::publish_key(const std::string& bucket, const std::string& key,
                             std::span<const std::uint8_t> data, std::uint64_t last) {
  natsMsg* m = nullptr;
  const std::string subject = "$KV." + bucket + "." + key;
  if (natsMsg_Create(&m, subject.c_str(), nullptr, reinterpret_cast<const char*>(data.data()),
                     static_cast<int>(data.size())) != NATS_OK)
    return;
  // With last = 42 the server stores the value only if 42 is still the key's latest revision. Zero
  // leaves the header out, so the write is unconditional. No answer is asked for, so a refusal
  // goes unseen here.
  if (last)
    natsMsgHeader_Set(m, "Nats-Expected-Last-Subject-Sequence", std::to_string(last).c_str());
  natsConnection_PublishMsg(nc_, m);
  natsMsg_Destroy(m);
}

bool connection::flush(std::chrono::milliseconds timeout) {
  return natsConnection_FlushTimeout(nc_, timeout.count()) == NATS_OK;
}

std::string connection::new_inbox() {
  natsInbox* inbox = nullptr;
  // An empty string means that no inbox could be made.
  if (natsInbox_Create(&inbox) != NATS_OK) return {};
  std::string s(inbox);
  natsInbox_Destroy(inbox);
  return s;
}

connection::closure* connection::track(handler h) {
  std::lock_guard guard(lock_);
  // Counted before the client knows of the closure. Each one must pass through on_complete()
  // exactly once, or the destructor waits in vain.
  ++live_closures_;
  return new closure{this, std::move(h)};
}

std::unique_ptr<connection::subscription> connection::subscribe(const std::string& subject,
                                                                handler h) {
  closure* c = track(std::move(h));
  natsSubscription* sub = nullptr;
  if (natsConnection_Subscribe(&sub, nc_, subject.c_str(), on_message, c) != NATS_OK) {
    // The client never took the closure, so it will not complete it; this frees it and takes it
    // off the count.
    on_complete(c);
    return nullptr;
  }
  natsSubscription_SetOnCompleteCB(sub, on_complete, c);
  return std::make_unique<subscription>(sub);
}

std::unique_ptr<connection::subscription> connection::subscribe_held(const std::string& subject) {
  natsSubscription* sub = nullptr;
  if (natsConnection_SubscribeSync(&sub, nc_, subject.c_str()) != NATS_OK) return nullptr;
  return std::make_unique<subscription>(sub);
}

void connection::take(subscription& s, const handler& h) {
  natsMsg* m = nullptr;
  // A timeout of 0 makes the call return at once when nothing waits, which ends the loop, as any
  // error does.
  while (natsSubscription_NextMsg(&m, s.raw(), 0) == NATS_OK) {
    h(view_of(m));
    natsMsg_Destroy(m);
  }
}

std::unique_ptr<connection::bucket> connection::open_bucket(const std::string& name, bool create) {
  if (!js_) return nullptr;
  kvStore* kv = nullptr;
  // An existing bucket is taken as it is, whatever its replica count.
  if (js_KeyValue(&kv, js_, name.c_str()) == NATS_OK)
    return std::make_unique<bucket>(kv, "KV_" + name);
  if (!create) return nullptr;
  // A lone server refuses three replicas, and the second round then asks for one.
  for (const int replicas : {3, 1}) {
    kvConfig cfg;
    kvConfig_Init(&cfg);
    cfg.Bucket = name.c_str();
    cfg.History = 1;
    cfg.Replicas = replicas;
    cfg.StorageType = js_FileStorage;
    kv = nullptr;
    if (js_CreateKeyValue(&kv, js_, &cfg) == NATS_OK)
      return std::make_unique<bucket>(kv, "KV_" + name);
  }
  return nullptr;
}

std::optional<std::uint64_t> connection::create_key(bucket& b, const std::string& key,
                                                    std::span<const std::uint8_t> value) {
  std::uint64_t revision = 0;
  // Fails when the key already has a value, so of several creators only one succeeds. nullopt does
  // not tell that case from other errors.
  if (kvStore_Create(&revision, b.kv_, key.c_str(), value.data(), static_cast<int>(value.size())) !=
      NATS_OK)
    return std::nullopt;
  return revision;
}

std::unique_ptr<connection::subscription> connection::watch(bucket& b, const std::string& filter,
                                                            std::chrono::milliseconds heartbeat,
                                                            handler h) {
  if (!js_) return nullptr;
  jsSubOptions so;
  jsSubOptions_Init(&so);
  so.Stream = b.stream_.c_str();
  // When an ordered consumer misses a message, the client replaces it with a new one, so the
  // handler keeps seeing the stream's order.
  so.Ordered = true;
  so.Config.DeliverPolicy = js_DeliverLastPerSubject;
  // The server takes nanoseconds: 5000 ms becomes 5,000,000,000.
  so.Config.Heartbeat = std::chrono::duration_cast<std::chrono::nanoseconds>(heartbeat).count();
  closure* c = track(std::move(h));
  natsSubscription* sub = nullptr;
  jsErrCode jerr = static_cast<jsErrCode>(0);
  if (js_Subscribe(&sub, js_, filter.c_str(), on_message, c, nullptr, &so, &jerr) != NATS_OK) {
    on_complete(c);
    return nullptr;
  }
  natsSubscription_SetOnCompleteCB(sub, on_complete, c);
  return std::make_unique<subscription>(sub);
}

std::optional<std::uint64_t> connection::backlog(subscription& watch) {
  jsConsumerInfo* info = nullptr;
  jsErrCode jerr = static_cast<jsErrCode>(0);
  if (natsSubscription_GetConsumerInfo(&info, watch.raw(), nullptr, &jerr) != NATS_OK)
    return std::nullopt;
  // The sum does not depend on how far the watch has come: 3 delivered and 7 pending give 10, and
  // so do 6 and 4 a moment later.
  const std::uint64_t n = info->Delivered.Consumer + info->NumPending;
  jsConsumerInfo_Destroy(info);
  return n;
}

bool connection::connected() const {
  return natsConnection_Status(nc_) == NATS_CONN_STATUS_CONNECTED;
}

std::size_t connection::max_payload() const {
  const auto n = natsConnection_GetMaxPayload(nc_);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void connection::on_message(natsConnection*, natsSubscription*, natsMsg* m, void* c) {
  auto* cl = static_cast<closure*>(c);
  cl->h(view_of(m));
  // The message belongs to the callback, which must free it once the handler is done.
  natsMsg_Destroy(m);
}

void connection::on_complete(void* c) {
  auto* cl = static_cast<closure*>(c);
  connection* owner = cl->owner;
  // Deleted before the count drops, so whatever the handler captured is gone while the connection
  // still exists. Notifying under the lock keeps the destructor from finishing, and changed_ from
  // vanishing, in the middle of the call.
  delete cl;
  std::lock_guard guard(owner->lock_);
  --owner->live_closures_;
  owner->changed_.notify_all();
}

void connection::on_lost(natsConnection*, void* c) {
  static_cast<connection*>(c)->tell([](callbacks& cb) {
    if (cb.lost) cb.lost();
  });
}

void connection::on_back(natsConnection*, void* c) {
  static_cast<connection*>(c)->tell([](callbacks& cb) {
    if (cb.back) cb.back();
  });
}

void connection::on_closed(natsConnection*, void* c) {
  auto* self = static_cast<connection*>(c);
  std::lock_guard guard(self->lock_);
  self->closed_ = true;
  self->changed_.notify_all();
}

void connection::on_error(natsConnection*, natsSubscription*, natsStatus s, void* c) {
  // Other errors are not passed on to the listeners.
  if (s != NATS_SLOW_CONSUMER) return;
  static_cast<connection*>(c)->tell([](callbacks& cb) {
    if (cb.dropped) cb.dropped();
  });
}

}  // namespace zv::net::nats
