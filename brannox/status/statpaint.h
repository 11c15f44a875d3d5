// A box a status window paints itself (the sky map, the boom bars): the
// window's paint handler draws what the models' geometry functions return.
#pragma once

#include <QPainter>
#include <QWidget>
#include <functional>

class TStatusPaintBox : public QWidget {
  public:
    TStatusPaintBox(const char* name, QSize size, std::function<void(QPainter&)> paint)
        : paint_(std::move(paint)) {
        setObjectName(name);
        setAccessibleName(name);
        setFixedSize(size);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paint_(p);
    }

  private:
    std::function<void(QPainter&)> paint_;
};
