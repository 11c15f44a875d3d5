/*
 * Keeps one message label that each new message overwrites; the OK button only hides the window,
 * so the text stays.
 */
#include "brannox/status/msgrecv.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"

Tmsgrecvdlg::Tmsgrecvdlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("User Message Received");
    setModal(false);
    auto* lay = new QVBoxLayout(this);
    lb_msg = named(new QLabel, "lb_msg");
    lb_msg->setWordWrap(true);
    // Keeps Qt from reading tags in a message as formatting.
    lb_msg->setTextFormat(Qt::PlainText);
    lay->addWidget(lb_msg);
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QWidget::hide);
}

void Tmsgrecvdlg::take_message(const QString& caption, const QString& text, bool popup) {
    lb_msg->setText(text);
    lb_msg->setAccessibleDescription(text);
    // Without the pop-up the label is still updated, but title and visibility stay as they are.
    if (!popup) return;
    setWindowTitle(caption);
    show();
}
