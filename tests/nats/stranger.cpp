/*
 * Subscribes to every subject and keeps a copy of each message, so a test can look at what really
 * crosses the server. Messages arrive on a thread of the NATS library, which appends them to
 * heard_ under lock_ and wakes the waiters; wait_for and all read the same list under that lock.
 * Publishing goes straight to the connection, with nothing sealed or checked.
 */
#include "tests/nats/stranger.h"

#include <stdexcept>

namespace zv::testing {

stranger::stranger(const std::string& url) {
  if (natsConnection_ConnectTo(&nc_, url.c_str()) != NATS_OK)
    throw std::runtime_error("the stranger cannot connect");
  if (natsConnection_Subscribe(&sub_, nc_, ">", on_message, this) != NATS_OK)
    throw std::runtime_error("the stranger cannot listen");
  // Waits for the server's answer, so the subscription is in place before the constructor returns
  // and later messages are not missed.
  natsConnection_Flush(nc_);
}

stranger::~stranger() {
  natsSubscription_Unsubscribe(sub_);
  natsConnection_Close(nc_);
  natsSubscription_Destroy(sub_);
  natsConnection_Destroy(nc_);
}

// The callback owns the message. The subject, reply, data and header pointers lead into it, so all
// are copied before natsMsg_Destroy.
void stranger::on_message(natsConnection*, natsSubscription*, natsMsg* m, void* self) {
  auto* s = static_cast<stranger*>(self);
  heard h;
  h.subject = natsMsg_GetSubject(m);
  if (const char* r = natsMsg_GetReply(m)) h.reply = r;
  const auto* d = reinterpret_cast<const std::uint8_t*>(natsMsg_GetData(m));
  h.data.assign(d, d + natsMsg_GetDataLength(m));
  const char* op = nullptr;
  if (natsMsgHeader_Get(m, "KV-Operation", &op) == NATS_OK && op) h.operation = op;
  natsMsg_Destroy(m);
  std::lock_guard guard(s->lock_);
  s->heard_.push_back(std::move(h));
  s->changed_.notify_all();
}

void stranger::publish(const std::string& subject, const std::vector<std::uint8_t>& data,
                       const std::string& reply) {
  if (reply.empty())
    natsConnection_Publish(nc_, subject.c_str(), data.data(), static_cast<int>(data.size()));
  else
    natsConnection_PublishRequest(nc_, subject.c_str(), reply.c_str(), data.data(),
                                  static_cast<int>(data.size()));
}

void stranger::delete_key(const std::string& kv_subject) {
  natsMsg* m = nullptr;
  natsMsg_Create(&m, kv_subject.c_str(), nullptr, nullptr, 0);
  natsMsgHeader_Set(m, "KV-Operation", "DEL");
  natsConnection_PublishMsg(nc_, m);
  natsMsg_Destroy(m);
}

void stranger::flush() { natsConnection_Flush(nc_); }

// Looks through everything heard before it first sleeps, and again from the start at each wake-up;
// a timeout gives nullopt. match runs with lock_ held, so calling all() or wait_for() from it
// would deadlock.
std::optional<stranger::heard> stranger::wait_for(const std::function<bool(const heard&)>& match,
                                                  std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  std::optional<heard> found;
  changed_.wait_for(guard, timeout, [&] {
    for (const auto& h : heard_)
      if (match(h)) return found = h, true;
    return false;
  });
  return found;
}

std::vector<stranger::heard> stranger::all() const {
  std::lock_guard guard(lock_);
  return heard_;
}

}  // namespace zv::testing
