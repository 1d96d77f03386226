// The console on POSIX systems.
#include "platform/Console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace calibrella {

void WriteText(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// Gives 0 when standard error is no terminal, and 80 when a terminal reports no width or a width
// of 0.
int StandardErrorColumns() {
  if (!::isatty(STDERR_FILENO)) return 0;
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// An unset TERM counts as able to erase.
bool StandardErrorErases() {
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // With argc 3 this copies argv[1] and argv[2]; with argc 0 nothing is skipped, so the range is
  // empty, not reversed.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

namespace {

std::atomic<bool> interrupted{false};
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void NoteInterrupt(int sig) {
  // The exchange returns the earlier value, so a first signal only sets the flag, unless
  // RequestInterrupt() has set it already.
  if (interrupted.exchange(true)) {
    // The second one: the program ends as the signal ends it.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
}

}  // namespace

// What handled each signal before CatchInterrupts(), for StopCatchingInterrupts().
static struct sigaction saved_actions[std::size(kInterruptSignals)];
static bool catching = false;

void CatchInterrupts() {
  // A second pass would save NoteInterrupt itself as the earlier handler, and
  // StopCatchingInterrupts() would restore that.
  if (catching) return;
  for (size_t i = 0; i < std::size(kInterruptSignals); ++i) {
    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    // Restartable system calls resume after the handler, so callers notice an interrupt by polling
    // InterruptRequested().
    action.sa_flags = SA_RESTART;
    ::sigaction(kInterruptSignals[i], &action, &saved_actions[i]);
  }
  catching = true;
}

void StopCatchingInterrupts() {
  if (!catching) return;
  for (size_t i = 0; i < std::size(kInterruptSignals); ++i)
    ::sigaction(kInterruptSignals[i], &saved_actions[i], nullptr);
  catching = false;
}

bool InterruptRequested() { return interrupted.load(); }
void RequestInterrupt() { interrupted.store(true); }
// The next signal counts as a first one again.
void ClearInterrupt() { interrupted.store(false); }
// The shell has expanded them.
std::vector<std::string> ExpandWildcards(const std::vector<std::string>& args) { return args; }

}  // namespace calibrella
