#include "win32/Taskbar.h"

#include <shobjidl.h>

#include <algorithm>

namespace calibrella::win32 {

namespace {

class SystemTaskbar : public TaskbarProgress {
 public:
  explicit SystemTaskbar(HWND window) : window_(window) {
    // The taskbar list is a COM object: this thread joins a single-threaded apartment if it
    // is in none yet (and leaves it again with the object).
    com_joined_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    // A program run as administrator hears from the shell, which runs as the user, only
    // if it lets this message through.
    ::ChangeWindowMessageFilterEx(window_, TaskbarButtonCreatedMessage(), MSGFLT_ALLOW, nullptr);
  }
  ~SystemTaskbar() override {
    if (list_ != nullptr) list_->Release();
    if (com_joined_) ::CoUninitialize();
  }
  SystemTaskbar(const SystemTaskbar&) = delete;
  SystemTaskbar& operator=(const SystemTaskbar&) = delete;

  void Show(State state, double done) override {
    if (!Made()) return;
    switch (state) {
      case State::kNone:
        list_->SetProgressState(window_, TBPF_NOPROGRESS);
        return;
      case State::kNormal:
        list_->SetProgressState(window_, TBPF_NORMAL);
        break;
      case State::kError:
        list_->SetProgressState(window_, TBPF_ERROR);
        break;
    }
    const double share = std::clamp(done, 0.0, 1.0);
    list_->SetProgressValue(window_, static_cast<ULONGLONG>(share * kScale + 0.5), kScale);
  }

 private:
  bool Made() {
    if (list_ != nullptr || tried_) return list_ != nullptr;
    tried_ = true;
    void* list = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ITaskbarList3, &list)) ||
        list == nullptr) {
      return false;
    }
    list_ = static_cast<ITaskbarList3*>(list);
    if (FAILED(list_->HrInit())) {
      list_->Release();
      list_ = nullptr;
    }
    return list_ != nullptr;
  }

  HWND window_;
  bool com_joined_ = false;
  bool tried_ = false;
  ITaskbarList3* list_ = nullptr;
};

}  // namespace

std::unique_ptr<TaskbarProgress> SystemTaskbarProgress(HWND window) {
  return std::make_unique<SystemTaskbar>(window);
}

UINT TaskbarButtonCreatedMessage() {
  static const UINT message = ::RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

}  // namespace calibrella::win32
