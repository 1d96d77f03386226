/*
 * Drives the windows under test from inside their own event loops. A modal box blocks the call
 * that opened it, so a timer polls for it and hands it to the next action, which the test must
 * have queued beforehand. The fixture builds the program on a scratch folder, records links
 * instead of opening them, and clears its form pointer together with the program that owns the
 * form. The remaining helpers write small frame sets and lower the thread's file rights for a
 * scope.
 */
#include "UiTestSupport.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QMessageBox>

namespace calibrella::test {

ModalDriver::ModalDriver() {
  timer_.setInterval(5);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start();
}

ModalDriver::~ModalDriver() { timer_.stop(); }

// One box is seen on many ticks while it closes; current_ makes sure it uses up one action and is
// counted once.
void ModalDriver::Poll() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || !modal->isVisible()) {
    current_ = nullptr;
    return;
  }
  if (modal == current_) return;  // already handed over; it is closing
  current_ = modal;
  ++handled_;
  if (actions_.empty()) {
    ADD_FAILURE() << "unexpected modal window: " << modal->windowTitle().toStdString();
    modal->close();
    return;
  }
  Action action = std::move(actions_.front());
  actions_.pop_front();
  action(modal);
  // A failed ASSERT in an action leaves only that action, with the box still open and the opening
  // call still blocked.
  if (modal->isVisible() && ::testing::Test::HasFatalFailure()) modal->close();  // no hang
  if (!modal->isVisible()) current_ = nullptr;  // closed: a new showing is a new window
}

ModalDriver::Action PressOk(BoxSeen* seen) {
  return [seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr) << "expected a message box";
    // Everything is read before the click, because the click closes the box.
    seen->title = box->windowTitle().toStdString();
    seen->text = box->text().toStdString();
    seen->stop_icon = box->icon() == QMessageBox::Critical;
    // standardButtons() does not report buttons added with their own text, so the number of
    // buttons is checked too.
    seen->only_ok = box->buttons().size() == 1 && box->standardButtons() == QMessageBox::Ok;
    box->button(QMessageBox::Ok)->click();
  };
}

ModalDriver::Action Press(const std::string& button, BoxSeen* seen) {
  return [button, seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr) << "expected a message box";
    seen->title = box->windowTitle().toStdString();
    seen->text = box->text().toStdString();
    for (QAbstractButton* b : box->buttons()) {
      if (b->text().toStdString() == button) {
        b->click();
        return;
      }
    }
    FAIL() << "no button " << button;
  };
}

DuringRun::DuringRun(std::function<bool()> ready, std::function<void()> probe) {
  timer_.setInterval(0);
  QObject::connect(&timer_, &QTimer::timeout, [this, ready, probe] {
    if (ran_ || !ready()) return;
    // Marked and stopped before the probe runs, so a probe that processes events itself is not
    // started again.
    ran_ = true;
    timer_.stop();
    probe();
  });
  timer_.start();
}

FormTest::~FormTest() { Stop(); }

void FormTest::Start() {
  Stop();
  program = std::make_unique<Program>(dir.Dir(), ExecutableFile());
  form = &program->form;
  // Nothing is handed to the desktop: what the window would open is recorded.
  opened.clear();
  form->SetOpener([this](const QUrl& url) {
    opened.push_back(url);
    return opener_answer;
  });
  form->show();
}

void FormTest::Stop() {
  form = nullptr;
  program.reset();
}

FrameSet WriteFrameSet(const ScratchDir& dir, bool damage_last_dark) {
  FrameSet set;
  const std::vector<uint16_t> bias_pixels = {1000, 1001, 1002, 1003, 1004, 1005,
                                             1006, 1007, 1008, 1009, 1010, 1011};
  for (int i = 0; i < 10; ++i) {
    set.bias.push_back(dir.File("bias_" + std::to_string(i) + ".fit"));
    WriteFrame(set.bias.back(), 4, 3, bias_pixels, "0", "-10.0");
    set.darks.push_back(dir.File("dark_" + std::to_string(i) + ".fit"));
    std::vector<uint16_t> dark_pixels(12, static_cast<uint16_t>(1060 + i));
    const bool damaged = damage_last_dark && i == 9;
    WriteFrame(set.darks.back(), 4, 3, dark_pixels, damaged ? "" : "60", "-10.0");
  }
  return set;
}

void Fill(QListWidget* list, const std::vector<std::string>& names) {
  list->clear();
  for (const std::string& name : names) list->addItem(QString::fromStdString(name));
}

namespace {
// Bits 1 and 2, together 6. Both lie in the first of the two 32-bit words, so only data[0] is
// changed.
constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

bool Capabilities(__user_cap_data_struct data[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

bool SetCapabilities(__user_cap_data_struct data[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}
}  // namespace

ObeyFilePermissions::ObeyFilePermissions() {
  __user_cap_data_struct data[2] = {};
  if (!Capabilities(data)) return;
  saved_effective_[0] = data[0].effective;
  saved_effective_[1] = data[1].effective;
  if ((data[0].effective & kOverrides) == 0) return;
  // The permitted set keeps both bits, which is what lets the destructor raise them again.
  data[0].effective &= ~kOverrides;
  changed_ = SetCapabilities(data);
}

ObeyFilePermissions::~ObeyFilePermissions() {
  if (!changed_) return;
  __user_cap_data_struct data[2] = {};
  if (!Capabilities(data)) return;
  data[0].effective = saved_effective_[0];
  data[1].effective = saved_effective_[1];
  SetCapabilities(data);
}

}  // namespace calibrella::test
