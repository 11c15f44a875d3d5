// What the status pages (Clock, Configuration, ...) share in their windows.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QPalette>

#include "mirva2/core/configpage.h"
#include "mirva2/core/station.h"

// Black text while the status is fresh, grey when stale, hidden when unknown.
inline TGroupShade shade_status_group(QGroupBox* group, const TStationRecord& s) {
    const TGroupShade shade = status_group_shade(s);
    group->setVisible(shade != TGroupShade::hidden);
    QPalette p = group->palette();
    p.setColor(QPalette::WindowText, shade == TGroupShade::grey ? Qt::gray : Qt::black);
    group->setPalette(p);
    return shade;
}

// A value label shows its value, which is also its accessible description
// (its accessible name is its member name).
inline void set_value(QLabel* label, const QString& text) {
    label->setText(text);
    label->setAccessibleDescription(text);
}
