// Drives modal dialogs in tests: each queued step runs once the next modal
// window is up, so a test presses a dialog's buttons as a person would.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

class TModalSteps {
  public:
    using Step = std::function<void(QWidget*)>;
    TModalSteps() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start();
    }
    void then(Step s) { steps_.push_back(std::move(s)); }
    bool done() const { return steps_.empty(); }

  private:
    void look() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == last_ || steps_.empty()) {
            if (!w) last_ = nullptr;
            return;
        }
        last_ = w;
        auto s = std::make_shared<Step>(std::move(steps_.front()));
        steps_.pop_front();
        // Outside this timer's slot, so a step that opens another modal
        // window leaves the driver free to handle it.
        QTimer::singleShot(0, w, [s, w] { (*s)(w); });
    }
    QTimer timer_;
    std::deque<Step> steps_;
    QWidget* last_ = nullptr;
};
