/*
 * Runs the program's windows on the test's own thread and drives them with real window messages.
 * Open builds the program over the scratch folder and replaces its shell and folder dialog calls
 * with recorders; PumpUntil then stands in for the message loop until a condition holds. A modal
 * window blocks that thread, so a ModalWatcher made beforehand answers it from a second thread.
 * TearDown destroys the windows before it empties the queue the tests share.
 */
#include "WindowTestSupport.h"

#include <chrono>

#include "win32/WinForms.h"
#include "win32/WinText.h"

namespace calibrella::test {

std::string TextOf(HWND hwnd) {
  const int length = static_cast<int>(::SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
  // One extra place for the terminator, which WM_GETTEXT writes but does not count: "dk" needs 3
  // and is cut back to 2.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(
      ::SendMessageW(hwnd, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()))));
  return win32::Utf8(text);
}

RECT PlaceOf(HWND control) {
  RECT rect;
  ::GetWindowRect(control, &rect);
  ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// The condition is tested again after each message, so a quit posted while the last one was
// handled stays queued for the caller.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG msg;
    if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) continue;
      win32::HandleMessage(msg);
    } else {
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
  }
  return true;
}

void DrainMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // Dispatched, not just dropped: a WM_PAINT stays pending until its window handles it, and the
    // loop would never end.
    if (msg.message != WM_QUIT) ::DispatchMessageW(&msg);
  }
}

namespace {

struct Search {
  const wchar_t* window_class;
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  wchar_t name[64];
  if (::IsWindowVisible(hwnd) && ::GetClassNameW(hwnd, name, 64) > 0 &&
      lstrcmpW(name, search->window_class) == 0) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

ModalWatcher::ModalWatcher(const wchar_t* window_class,
                           std::vector<std::function<void(HWND)>> actions)
    : window_class_(window_class),
      actions_(std::move(actions)),
      thread_id_(::GetCurrentThreadId()) {
  // Started last, once the fields it reads are set. The thread id is the constructing thread's, so
  // build the watcher on the thread that will show the window.
  thread_ = std::thread([this] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    HWND last = nullptr;
    while (!stop_ && done_ < actions_.size() && std::chrono::steady_clock::now() < end) {
      Search search{window_class_.c_str(), nullptr};
      ::EnumThreadWindows(thread_id_, &MatchWindow, reinterpret_cast<LPARAM>(&search));
      // A window that is still up after its action (closing takes a moment) is not new.
      if (search.found != nullptr && search.found != last) {
        // Let the window finish showing (its texts, its focus) before it is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        actions_[done_](search.found);
        last = search.found;
        // Counted after the action returns, so Finished() cannot be true while the last one still
        // runs.
        ++done_;
      } else if (search.found == nullptr) {
        // Forgetting the handle once no window is up lets a later window that reuses it count as
        // new.
        last = nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
}

ModalWatcher::~ModalWatcher() {
  // Without this the join could wait out the 120 seconds for a window that never comes.
  stop_ = true;
  thread_.join();
}

std::string MessageBoxText(HWND box) {
  constexpr int kMessageText = 0xFFFF;  // the message's static control in a message box
  return TextOf(::GetDlgItem(box, kMessageText));
}

void ClickDialogButton(HWND dialog, int id) {
  ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

void WindowTest::SetUp() {
  // Windows need a display (under Wine an X server); without one none can be made.
  HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
  if (probe == nullptr) GTEST_SKIP() << "no window can be made here (no display)";
  ::DestroyWindow(probe);
}

void WindowTest::Open() {
  program_ =
      std::make_unique<win32::Program>(::GetModuleHandleW(nullptr), Folder(), kTestExecutable);
  form_ = &program_->form;
  ASSERT_NE(form_->Handle(), nullptr);
  // Nothing is handed to the shell and no folder dialog opens: the tests answer.
  opened_.clear();
  form_->SetOpener([this](HWND, const std::wstring& path) {
    opened_.push_back(win32::Utf8(path));
    return opener_answer_;
  });
  form_->SetFolderChooser([this](HWND, const std::wstring& title, const std::wstring& start) {
    folder_questions_.push_back({win32::Utf8(title), win32::Utf8(start)});
    return win32::Wide(chosen_folder_);
  });
  form_->Show();
  // The condition never holds, so this simply runs messages for about 50 ms.
  PumpUntil([] { return false; }, 50);
}

bool WindowTest::CloseWindow() {
  ::PostMessageW(form_->Handle(), WM_CLOSE, 0, 0);
  return PumpUntil([this] { return form_->Closed(); });
}

// Sent, not posted: the handler has finished when this returns, including any modal window it
// opened.
void WindowTest::Click(HWND button) {
  ::SendMessageW(form_->Handle(), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

void WindowTest::TearDown() {
  program_.reset();
  DrainMessages();
}

}  // namespace calibrella::test
