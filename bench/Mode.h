#pragma once
// A benchmark mode of zvenira-bench. Each mode lives in a source file of its own and registers
// itself with ZV_BENCH_MODE; main() picks the mode by its first argument. A mode may throw: main
// prints the reason and returns 1.
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zv::bench {

using mode_fn = std::function<int(const std::vector<std::string>& args)>;

std::map<std::string, mode_fn>& modes();

// "2,10,50" as numbers (for options that take several sizes).
std::vector<int> number_list(const std::string& text);

struct mode_registration {
  mode_registration(const std::string& name, mode_fn fn) { modes()[name] = std::move(fn); }
};

}  // namespace zv::bench

#define ZV_BENCH_MODE(name, fn) \
  static const ::zv::bench::mode_registration zv_bench_mode_registration_##fn { name, fn }
