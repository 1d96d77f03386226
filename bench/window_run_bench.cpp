// window_run_bench: the window's whole "Proceso" against calibrella-cli on the same frames.
//
// One set of 12 bias and 12 dark frames of 6248 x 4176 (framegen, written once under
// $TMPDIR/calibrella-window-bench and kept), the default 14 times. Each iteration runs
// both, in alternating order: calibrella-cli as its own process (the floor), and "Proceso"
// clicked in the real main window (Qt's offscreen platform, or the X display when DISPLAY
// is set). The iteration time is the window's run; the counters give the command-line
// run and the ratio window / command line of that pair, in wall time and in CPU time.
// Read the _median lines.
//
//   window_run_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Goal: ratio within 1.15. Report the machine load (uptime) with the figures.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "calib/Calibration.h"
#include "qt/Program.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFrames = 12;

// CPU seconds (user and system) used so far by this process or by its ended children.
double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timing {
  double wall = 0, cpu = 0;
};
const char kWidth[] = "6248";
const char kHeight[] = "4176";

fs::path WorkDir() {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp != nullptr && *tmp ? tmp : "/tmp") / "calibrella-window-bench";
}

// Runs a program and waits for it; true when it ended with status 0.
bool RunProcess(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct FrameSet {
  std::vector<std::string> bias, darks;
};

FrameSet MakeFrameSet() {
  const fs::path dir = WorkDir() / "frames";
  if (!fs::exists(dir / ".done")) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (!RunProcess({CALIBRELLA_FRAMEGEN, "--out", dir.string(), "--count", std::to_string(kFrames),
                     "--width", kWidth, "--height", kHeight})) {
      std::fprintf(stderr, "framegen failed\n");
      std::exit(1);
    }
    std::ofstream(dir / ".done") << "";
  }
  FrameSet set;
  char name[32];
  for (int i = 1; i <= kFrames; ++i) {
    std::snprintf(name, sizeof name, "bias_%03d.fit", i);
    set.bias.push_back((dir / name).string());
    std::snprintf(name, sizeof name, "dark_%03d.fit", i);
    set.darks.push_back((dir / name).string());
  }
  return set;
}

Timing CliRun(const FrameSet& set, const fs::path& out) {
  std::vector<std::string> args{CALIBRELLA_CLI, "--bias"};
  args.insert(args.end(), set.bias.begin(), set.bias.end());
  args.push_back("--dark");
  args.insert(args.end(), set.darks.begin(), set.darks.end());
  args.insert(args.end(), {"--name", "dk", "--out", out.string()});
  const double cpu = CpuSeconds(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  const bool ok = RunProcess(args);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!ok) {
    std::fprintf(stderr, "calibrella-cli failed\n");
    std::exit(1);
  }
  return {seconds, CpuSeconds(RUSAGE_CHILDREN) - cpu};
}

Timing WindowRun(const FrameSet& set, const fs::path& program_dir) {
  using namespace calibrella;
  Program program(program_dir.string() + "/", ExecutableFile());
  TForm1& form = program.form;
  for (const auto& name : set.bias) form.ListBox1->addItem(QString::fromStdString(name));
  for (const auto& name : set.darks) form.ListBox2->addItem(QString::fromStdString(name));
  form.Edit1->setText(QStringLiteral("dk"));
  form.show();
  QCoreApplication::processEvents();
  const double cpu = CpuSeconds(RUSAGE_SELF);
  const auto start = Clock::now();
  form.Button2Click();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu_used = CpuSeconds(RUSAGE_SELF) - cpu;
  if (form.Label1->text() != QString::fromUtf8(kFinishedText)) {
    std::fprintf(stderr, "the window's run ended with \"%s\"\n", qPrintable(form.Label1->text()));
    std::exit(1);
  }
  form.hide();
  return {seconds, cpu_used};
}

void BM_WindowProcesoVsCli(benchmark::State& state) {
  const FrameSet set = MakeFrameSet();
  const fs::path cli_out = WorkDir() / "cli-out";
  const fs::path window_dir = WorkDir() / "window-dir";
  fs::create_directories(cli_out);
  fs::create_directories(window_dir);
  CliRun(set, cli_out);  // page cache warm, both outputs present, before any timing
  WindowRun(set, window_dir);
  static bool window_first = false;
  for (auto _ : state) {
    window_first = !window_first;  // alternate the order of the pair
    Timing window, cli;
    if (window_first) {
      window = WindowRun(set, window_dir);
      cli = CliRun(set, cli_out);
    } else {
      cli = CliRun(set, cli_out);
      window = WindowRun(set, window_dir);
    }
    state.SetIterationTime(window.wall);
    state.counters["cli_s"] = cli.wall;
    state.counters["window_s"] = window.wall;
    state.counters["ratio"] = window.wall / cli.wall;
    // CPU time of each run (all threads; the command line's as a child process), which a
    // busy machine disturbs less than the wall time.
    state.counters["cli_cpu_s"] = cli.cpu;
    state.counters["window_cpu_s"] = window.cpu;
    state.counters["cpu_ratio"] = window.cpu / cli.cpu;
  }
}
BENCHMARK(BM_WindowProcesoVsCli)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
