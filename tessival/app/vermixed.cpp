/*
 * Asks whether records of a foreign station may go into the dataset, and returns the answer as a
 * bool. The constructor builds the window once; each question then refills the two labels, blocks
 * in a modal loop until the window closes, and reads the radio buttons.
 */
#include "tessival/app/vermixed.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "tessival/app/uiutil.h"

Tmixeddlg::Tmixeddlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Stations Mixed in MiniSeed File");
    setModal(true);
    auto* lay = new QGridLayout(this);
    lay->addWidget(new QLabel("Foreign Station:"), 0, 0);
    lb_foreign = named(new QLabel, "lb_foreign");
    lay->addWidget(lb_foreign, 0, 1);
    lay->addWidget(new QLabel("DataSet Station:"), 1, 0);
    lb_dsstation = named(new QLabel, "lb_dsstation");
    lay->addWidget(lb_dsstation, 1, 1);
    rb_exclude = named(new QRadioButton("Exclude Data From Foreign Stations"), "rb_exclude");
    rb_include = named(new QRadioButton("Include Data From Foreign Stations"), "rb_include");
    lay->addWidget(rb_exclude, 2, 0, 1, 2);
    lay->addWidget(rb_include, 3, 0, 1, 2);
    bt_apply = named(new QPushButton("Apply"), "bt_apply");
    lay->addWidget(bt_apply, 4, 1);
    connect(bt_apply, &QPushButton::clicked, this, &Tmixeddlg::bt_applyClick);
}

bool Tmixeddlg::ask_foreign_station(const std::string& network, const std::string& station,
                                    const std::string& dataset_network,
                                    const std::string& dataset_station) {
    lb_foreign->setText(qs(network + "-" + station));
    lb_dsstation->setText(qs(dataset_network + "-" + dataset_station));
    // Radio buttons under one parent exclude each other, so this also clears an Include left from
    // an earlier question.
    rb_exclude->setChecked(true);
    exec();
    // The result of exec() is not used; the marked button alone decides.
    return rb_include->isChecked();
}

void Tmixeddlg::bt_applyClick() {
    accept();
}
