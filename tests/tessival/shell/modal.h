// Drives modal dialogs in tests: each queued step runs when the next modal
// window is up, so a test presses a dialog's buttons as a person would. A
// modal window stays up until a step handles it, so looking for it never
// misses it.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

class ModalDriver {
  public:
    using Step = std::function<void(QWidget*)>;
    ModalDriver() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    // Runs `s` on the next modal window that is not the one handled last.
    void then(Step s) { steps_.push_back(std::move(s)); }
    void accept_next() {
        then([](QWidget* w) {
            if (auto* d = qobject_cast<QDialog*>(w)) d->accept();
        });
    }
    bool done() const { return steps_.empty(); }
    int handled() const { return handled_; }

  private:
    void poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == last_ || steps_.empty()) {
            if (!w) last_ = nullptr;
            return;
        }
        last_ = w;
        // The same dialog shown again later is a new step's window.
        if (auto* d = qobject_cast<QDialog*>(w))
            QObject::connect(
                d, &QDialog::finished, &timer_,
                [this, d] {
                    if (last_ == d) last_ = nullptr;
                },
                Qt::SingleShotConnection);
        auto s = std::make_shared<Step>(std::move(steps_.front()));
        steps_.pop_front();
        ++handled_;
        // Run outside this timer's slot, so a step that opens another modal
        // window leaves the driver free to handle it.
        QTimer::singleShot(0, w, [s, w] { (*s)(w); });
    }
    QTimer timer_;
    std::deque<Step> steps_;
    QWidget* last_ = nullptr;
    int handled_ = 0;
};

// Runs the event loop until `done` holds (a recorded trail says so), or the
// time is up; false then.
inline bool run_until(const std::function<bool()>& done, int timeout_ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs `action` from the event loop once `ready` holds (a recorded trail says
// so), without blocking whatever work is running below the caller.
inline void when(std::function<bool()> ready, std::function<void()> action) {
    if (ready()) {
        action();
        return;
    }
    QTimer::singleShot(5, [ready, action] { when(ready, action); });
}

// The child of a window by its object name.
template <class W> W* child(QWidget* w, const char* name) {
    return w->findChild<W*>(QString::fromLatin1(name));
}
