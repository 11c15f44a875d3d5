// An up/down button pair that steps a value shown elsewhere (a label): the
// window decides the step and its limits. Its buttons are found on the
// accessibility bus as "<name> up" and "<name> down".
#pragma once

#include <QWidget>

class QToolButton;

class TSpinButton : public QWidget {
    Q_OBJECT
  public:
    explicit TSpinButton(const QString& name, QWidget* parent = nullptr);
    QToolButton* up_button;
    QToolButton* down_button;

  Q_SIGNALS:
    void up();
    void down();
};
