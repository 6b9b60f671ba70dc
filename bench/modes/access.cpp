// zvenira-bench access: what the safe password and order forms cost against the plain scramble.
// Figures: a password test against a scrambled line (the baseline) and against an argon2id
// line; signing an order; verifying one with the tool's file (key line), with a hand-made
// scrambled file the first time (key derived) and again (key kept for the run).
#include <chrono>
#include <cstdio>

#include "access/AdminOrder.h"
#include "access/PasswordFiles.h"
#include "access/Passwords.h"
#include "bench/Mode.h"
#include "bench/Report.h"

namespace zv::bench {
namespace {

int run_access(const std::vector<std::string>& args) {
  const int runs = args.empty() ? 5 : std::stoi(args[0]);
  const std::string password =
      "\xE0\xE4\xEC\xE8\xED"
      "42";
  const std::string scrambled_line = access::ExtrStr(password);
  const std::string hash_line = access::HashPassword(password);
  const std::string tool_file = access::MakeAdminFile(password);
  const net::guid room{};
  chat::TChatMessage order{};
  volatile bool sink = false;

  const double plain =
      median_ms(runs * 1000, [&] { sink = access::PasswordMatches(password, scrambled_line); });
  report({"password_test", {{"form", 0}}, plain, std::nullopt, "ms"});
  report({"password_test",
          {{"form", 1}},
          median_ms(runs, [&] { sink = access::PasswordMatches(password, hash_line); }),
          plain,
          "ms"});
  report({"order_sign",
          {},
          median_ms(runs, [&] { access::SignDisconnectOrder(order, password, room, 7); }),
          std::nullopt,
          "ms"});
  report({"order_verify",
          {{"file", 0}},
          median_ms(runs, [&] { sink = access::VerifyDisconnectOrder(order, tool_file, room, 7); }),
          std::nullopt,
          "ms"});
  // Each run a fresh password, so the key is derived every time.
  int n = 0;
  report({"order_verify",
          {{"file", 1}},
          median_ms(runs,
                    [&] {
                      sink = access::VerifyDisconnectOrder(
                          order, access::ExtrStr(password + std::to_string(n++)), room, 7);
                    }),
          std::nullopt,
          "ms"});
  report({"order_verify",
          {{"file", 2}},
          median_ms(runs,
                    [&] { sink = access::VerifyDisconnectOrder(order, scrambled_line, room, 7); }),
          std::nullopt,
          "ms"});
  report({"resident", {}, static_cast<double>(resident_bytes()) / (1 << 20), std::nullopt, "MiB"});
  (void)sink;
  return 0;
}

ZV_BENCH_MODE("access", run_access);

}  // namespace
}  // namespace zv::bench
