#pragma once
// A stranger on the message server: a client that holds no site key, hears every subject (as any
// client of a server without permissions can) and publishes whatever it likes, raw.
#include <nats/nats.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zv::testing {

class stranger {
 public:
  struct heard {
    std::string subject;
    std::string reply;
    std::vector<std::uint8_t> data;
    std::string operation;  // KV-Operation header, if any
  };

  explicit stranger(const std::string& url);
  ~stranger();
  stranger(const stranger&) = delete;
  stranger& operator=(const stranger&) = delete;

  void publish(const std::string& subject, const std::vector<std::uint8_t>& data,
               const std::string& reply = {});
  // A key-value write as the server takes it: a bare delete marker, or any value.
  void delete_key(const std::string& kv_subject);
  void flush();

  // Waits until something heard so far matches; returns the first that does.
  std::optional<heard> wait_for(const std::function<bool(const heard&)>& match,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::vector<heard> all() const;

 private:
  static void on_message(natsConnection*, natsSubscription*, natsMsg* m, void* self);
  natsConnection* nc_ = nullptr;
  natsSubscription* sub_ = nullptr;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<heard> heard_;
};

}  // namespace zv::testing
