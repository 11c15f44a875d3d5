// An up/down button pair stepping a value shown in a label beside it.
#pragma once

#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

// Holds no value itself: the owner connects to up and down, changes its own value and updates the
// label.
class TUpDown : public QWidget {
    Q_OBJECT
  public:
    explicit TUpDown(const QString& name, QWidget* parent = nullptr) : QWidget(parent) {
        setObjectName(name);
        auto* lay = new QVBoxLayout(this);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(0);
        up_button = new QToolButton;
        up_button->setArrowType(Qt::UpArrow);
        up_button->setAccessibleName(name + " up");
        down_button = new QToolButton;
        down_button->setArrowType(Qt::DownArrow);
        down_button->setAccessibleName(name + " down");
        // The order of this list puts the up button on top. Adding the buttons to the layout makes
        // them children of this widget, which then deletes them. The pair is 22 pixels high.
        for (QToolButton* b : {up_button, down_button}) {
            b->setFixedSize(16, 11);
            lay->addWidget(b);
        }
        connect(up_button, &QToolButton::clicked, this, &TUpDown::up);
        connect(down_button, &QToolButton::clicked, this, &TUpDown::down);
    }
    QToolButton* up_button;
    QToolButton* down_button;

  Q_SIGNALS:
    void up();
    void down();
};
