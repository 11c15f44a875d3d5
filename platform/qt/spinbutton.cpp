/*
 * Stacks two small arrow buttons without gaps and passes their clicks on as the up and down
 * signals; it keeps no value itself. Adding the buttons to the layout makes this widget their
 * parent, so they are destroyed with it.
 */
#include "platform/qt/spinbutton.h"

#include <QToolButton>
#include <QVBoxLayout>

TSpinButton::TSpinButton(const QString& name, QWidget* parent) : QWidget(parent) {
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
    for (QToolButton* b : {up_button, down_button}) {
        b->setFixedSize(16, 11);
        lay->addWidget(b);
    }
    connect(up_button, &QToolButton::clicked, this, &TSpinButton::up);
    connect(down_button, &QToolButton::clicked, this, &TSpinButton::down);
}
