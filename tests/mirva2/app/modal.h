// Drives modal dialogs in tests: each queued step runs when the next modal
// window is up, so a test presses a dialog's buttons as a person would.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

class ModalDriver : public QObject {
  public:
    using Step = std::function<void(QWidget*)>;
    ModalDriver() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    void then(Step s) { steps_.push_back(std::move(s)); }
    bool done() const { return steps_.empty(); }

  protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Hide && o == last_) {
            o->removeEventFilter(this);
            last_ = nullptr;
        }
        return false;
    }

  private:
    void poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == last_ || steps_.empty()) {
            if (!w) last_ = nullptr;
            return;
        }
        last_ = w;
        // A dialog made once and shown again is a new step once it has
        // been hidden.
        w->installEventFilter(this);
        auto s = std::make_shared<Step>(std::move(steps_.front()));
        steps_.pop_front();
        QTimer::singleShot(0, w, [s, w] { (*s)(w); });
    }
    QTimer timer_;
    std::deque<Step> steps_;
    // Guarded: a dialog made later at the same address is a new one.
    QPointer<QWidget> last_;
};
