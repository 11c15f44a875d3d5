/*
 * Builds a small modal box in its constructor that shows an icon, the program's captions and a
 * version text, and leaves it to the caller to run it.
 */
#include "tessival/app/aboutbox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "common/version.h"
#include "tessival/app/uiutil.h"

Taboutbox::Taboutbox(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About");
    setModal(true);
    auto* lay = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = named(new QLabel, "im_icon");
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
    top->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->addWidget(named(new QLabel("Tessival"), "lb_caption"));
    texts->addWidget(named(new QLabel("RiriVoze Dive Zodader"), "lb_product"));
    auto* version = new QHBoxLayout;
    version->addWidget(new QLabel("Version"));
    lb_version = named(new QLabel(qs(load_dotted_version_info("2.??"))), "lb_version");
    version->addWidget(lb_version);
    version->addStretch();
    texts->addLayout(version);
    top->addLayout(texts);
    lay->addLayout(top);
    bt_close = named(new QPushButton("Close"), "bt_close");
    // As the default button, Close also answers Enter. Its click ends in accept, which hides the
    // box without deleting it, so the object stays until its parent or caller deletes it.
    bt_close->setDefault(true);
    lay->addWidget(bt_close, 0, Qt::AlignHCenter);
    connect(bt_close, &QPushButton::clicked, this, &QDialog::accept);
}
