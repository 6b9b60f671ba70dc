#pragma once
// Figures are printed one JSON object a line, so that scripts and docs can collect them:
// {"figure":"latency_p50","system":"engine","players":10,"value":84.1,"baseline":40.3,"unit":"us"}
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::bench {

struct figure {
  std::string name;
  std::vector<std::pair<std::string, double>> params;  // e.g. {"players", 10}
  double value = 0;
  std::optional<double> baseline;
  std::string unit;
  std::vector<std::pair<std::string, std::string>> labels = {};  // e.g. {"system", "ngircd"}
};

// Prints one figure as one line of JSON on standard output, flushed at once.
void report(const figure& f);

// A target: the value and its limit, with "limit" and "met" (0 or 1) after the figure's own
// parameters, so that a script reads every target alike. Most limits are ceilings.
enum class limit_kind { at_most, at_least };
struct target {
  std::string name;
  double value = 0;
  double limit = 0;
  std::string unit = "x";
  limit_kind kind = limit_kind::at_most;
  std::vector<std::pair<std::string, double>> params = {};
  std::vector<std::pair<std::string, std::string>> labels = {};
};
void report(const target& t);

// Order statistics of a sample (copied, not changed); p in percent: 50 is the median.
double percentile(std::vector<double> sample, double p);

// The median time of `runs` calls of f, in milliseconds.
template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  return percentile(ms, 50);
}

// Resident set size of this process in bytes (from /proc/self/statm).
long resident_bytes();

}  // namespace zv::bench
