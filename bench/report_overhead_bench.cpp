// report_overhead_bench: what the report options cost a whole run. The run of
// calibrella-cli (its own code, in this process) on 12 bias and 12 dark frames of
// 6248 x 4176, once as it is and once with every option for other tools (--report,
// --report-json, --masters, --hot-pixels, --provenance), in 9 interleaved pairs so that
// both see the same machine. Goal: the full run within 1.10 x the plain one (median of the
// pair ratios). The machine's load average is printed beside the figures.
//
// The frames are written once by framegen into $TMPDIR/calibrella-report-bench (about
// 1.3 GB; outputs about 1 GB more) and kept for later runs; the page cache is warmed by
// a first plain run that is not counted.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/CliRun.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 12;
constexpr const char* kWidth = "6248";
constexpr const char* kHeight = "4176";

fs::path BenchDir() {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp != nullptr && *tmp ? tmp : "/tmp") / "calibrella-report-bench";
}

std::vector<std::string> FrameNames(const fs::path& dir, const char* kind) {
  std::vector<std::string> names;
  for (int i = 1; i <= kFrames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s_%03d.fit", kind, i);
    names.push_back((dir / "frames" / name).string());
  }
  return names;
}

void MakeFrames(const fs::path& dir) {
  if (fs::exists(dir / "frames" / "dark_012.fit")) return;
  fs::create_directories(dir / "frames");
  const std::string command = std::string(CALIBRELLA_FRAMEGEN_PATH) + " --out '" +
                              (dir / "frames").string() + "' --count 12 --width " + kWidth +
                              " --height " + kHeight + " > /dev/null";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "framegen failed\n");
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a.empty() ? "?" : a + " " + b + " " + c;
}

// User and system time of this process and its threads so far, seconds.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

struct Times {
  double wall = 0;
  double cpu = 0;
};

Times RunTimes(const std::vector<std::string>& args) {
  std::FILE* null = std::fopen("/dev/null", "w");
  const double cpu0 = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const int status = calibrella::cli::RunCli(args, null, null, 0);
  const auto end = std::chrono::steady_clock::now();
  const double cpu1 = CpuSeconds();
  std::fclose(null);
  if (status != 0) std::fprintf(stderr, "run ended with status %d\n", status);
  return {std::chrono::duration<double>(end - start).count(), cpu1 - cpu0};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_WholeRunWithReports(benchmark::State& state) {
  const fs::path dir = BenchDir();
  MakeFrames(dir);
  std::vector<std::string> plain = {"--bias"};
  for (const std::string& f : FrameNames(dir, "bias")) plain.push_back(f);
  plain.push_back("--dark");
  for (const std::string& f : FrameNames(dir, "dark")) plain.push_back(f);
  std::vector<std::string> full = plain;
  plain.insert(plain.end(), {"--name", "dk", "--out", (dir / "plain").string()});
  full.insert(full.end(), {"--name", "dk", "--out", (dir / "full").string(), "--report",
                           (dir / "report.html").string(), "--report-json",
                           (dir / "report.json").string(), "--masters", (dir / "masters").string(),
                           "--hot-pixels", (dir / "hot.lst").string(), "--provenance"});
  RunTimes(plain);  // page cache warm, output files in place
  std::vector<double> plain_s, full_s, ratio, plain_cpu, full_cpu, cpu_ratio;
  const std::string load_before = LoadAverage();
  for (auto _ : state) {
    // Alternate which of the pair goes first, so neither always follows the other.
    const bool full_first = plain_s.size() % 2 == 1;
    Times p, f;
    if (full_first) {
      f = RunTimes(full);
      p = RunTimes(plain);
    } else {
      p = RunTimes(plain);
      f = RunTimes(full);
    }
    plain_s.push_back(p.wall);
    full_s.push_back(f.wall);
    ratio.push_back(f.wall / p.wall);
    plain_cpu.push_back(p.cpu);
    full_cpu.push_back(f.cpu);
    cpu_ratio.push_back(f.cpu / p.cpu);
    state.SetIterationTime(p.wall + f.wall);
  }
  state.counters["plain_s"] = Median(plain_s);
  state.counters["full_s"] = Median(full_s);
  state.counters["ratio"] = Median(ratio);
  state.counters["cpu_ratio"] = Median(cpu_ratio);
  std::fprintf(stderr,
               "pairs %zu; wall: plain median %.3f s, full median %.3f s, ratio median %.3f; "
               "cpu (user+sys): plain %.3f s, full %.3f s, ratio median %.3f; "
               "load before %s, after %s\n",
               ratio.size(), Median(plain_s), Median(full_s), Median(ratio), Median(plain_cpu),
               Median(full_cpu), Median(cpu_ratio), load_before.c_str(), LoadAverage().c_str());
}
BENCHMARK(BM_WholeRunWithReports)->UseManualTime()->Iterations(9)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
