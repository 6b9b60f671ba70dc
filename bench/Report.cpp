/*
 * Prints benchmark results as JSON lines and works out percentiles and this process's memory. A
 * target becomes a figure with two more parameters and goes through the same printer, so both
 * share one layout. Only label texts pass through json_text; names, keys and units are printed as
 * they stand and must hold no quotes or backslashes.
 */
#include "bench/Report.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace zv::bench {

namespace {
void print_number(double v) {
  // Whole and large values are printed without an exponent, which %.4g would give: 12346 would
  // become 1.235e+04. Small fractions keep four digits, so 0.123456 prints as 0.1235.
  if (std::isfinite(v) && (v == std::floor(v) || std::fabs(v) >= 1000) && std::fabs(v) < 1e15)
    std::printf("%.0f", v);
  else
    std::printf("%.4g", v);
}
// Labels are our own words, but a reason may quote an error message.
std::string json_text(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    // Control characters are dropped, so a message with line breaks still fits on one line.
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out;
}
}  // namespace

void report(const figure& f) {
  std::printf("{\"figure\":\"%s\"", f.name.c_str());
  for (const auto& [key, text] : f.labels)
    std::printf(",\"%s\":\"%s\"", key.c_str(), json_text(text).c_str());
  for (const auto& [key, value] : f.params) {
    std::printf(",\"%s\":", key.c_str());
    print_number(value);
  }
  std::printf(",\"value\":");
  print_number(f.value);
  if (f.baseline) {
    std::printf(",\"baseline\":");
    print_number(*f.baseline);
  }
  std::printf(",\"unit\":\"%s\"}\n", f.unit.c_str());
  std::fflush(stdout);
}

void report(const target& t) {
  // A value equal to its limit meets it in both kinds.
  const bool met = t.kind == limit_kind::at_most ? t.value <= t.limit : t.value >= t.limit;
  auto params = t.params;
  params.emplace_back("limit", t.limit);
  params.emplace_back("met", met ? 1.0 : 0.0);
  report(figure{t.name, std::move(params), t.value, std::nullopt, t.unit, t.labels});
}

double percentile(std::vector<double> sample, double p) {
  if (sample.empty()) return 0;
  std::sort(sample.begin(), sample.end());
  // The rank may fall between two values: for 10, 20, 30, 40 and p = 50 it is 1.5, and the result
  // is 25.
  const double rank = p / 100.0 * static_cast<double>(sample.size() - 1);
  const auto lo = static_cast<size_t>(std::floor(rank));
  const auto hi = static_cast<size_t>(std::ceil(rank));
  return sample[lo] + (sample[hi] - sample[lo]) * (rank - static_cast<double>(lo));
}

long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  // statm counts in pages, so the second number is scaled by the page size.
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace zv::bench
