// The answer to "which message server?" made into server URLs: a table of answers.
#include <gtest/gtest.h>

#include "platform/nats/address.h"

namespace zv::net::nats {
namespace {

using urls = std::vector<std::string>;

struct address_case {
  const char* answer;
  std::optional<urls> expected;
};

TEST(ServerAddress, AnswersBecomeServerUrls) {
  const address_case cases[] = {
      {"", urls{"nats://127.0.0.1:4222"}},
      {"   ", urls{"nats://127.0.0.1:4222"}},
      {"chat.example.org", urls{"nats://chat.example.org:4222"}},
      {" 10.0.0.5:4333 ", urls{"nats://10.0.0.5:4333"}},
      {"nats://a:1,nats://b:2, c", urls{"nats://a:1", "nats://b:2", "nats://c:4222"}},
      {"TLS://secure.example.org", urls{"tls://secure.example.org:4222"}},
      {"tls://s.example.org:443/", urls{"tls://s.example.org:443"}},
      {"nats://bob:s3cret@host:4000", urls{"nats://bob:s3cret@host:4000"}},
      {"[::1]:4222", urls{"nats://[::1]:4222"}},
      {"[fe80::1]", urls{"nats://[fe80::1]:4222"}},
      {"a,a", urls{"nats://a:4222"}},  // one server named twice
      {"http://host", std::nullopt},
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:", std::nullopt},
      {"host:12a", std::nullopt},
      {"a,,b", std::nullopt},
      {"a,", std::nullopt},
      {"host name", std::nullopt},
      {"host/path", std::nullopt},
      {"[::1", std::nullopt},
      {"[zz::1]", std::nullopt},
      {"us er@host", std::nullopt},
      {"@host", std::nullopt},
      {".host", std::nullopt},
      {"\xD1\xE5\xF0\xE2\xE5\xF0", std::nullopt},  // Cyrillic in Windows-1251
  };
  for (const auto& c : cases)
    EXPECT_EQ(server_urls(c.answer), c.expected) << '"' << c.answer << '"';
}

TEST(ServerAddress, TooManyServersOrTooLongAnAnswerIsRefused) {
  std::string many;
  for (int i = 0; i < 17; ++i) many.append(i ? "," : "").append("h").append(std::to_string(i));
  EXPECT_FALSE(server_urls(many));
  EXPECT_FALSE(server_urls(std::string(1024, 'a')));
}

}  // namespace
}  // namespace zv::net::nats
