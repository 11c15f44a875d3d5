// Opens the blockette hour grid as a person does: "Opaque", the first day in
// the day dialog, "Hours", then `grid` runs on the hour grid.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>
#include <functional>

#include "tessival/app/tessmain.h"
#include "tessival/plots/qt/dayseldlg.h"
#include "tessival/plots/qt/hourseldlg.h"
#include "tests/tessival/shell/modal.h"

inline void open_opaque_hour_grid(ModalDriver& driver, Tmainform& form,
                                  const std::function<void(tess::Tbhourseldlg*)>& grid) {
    driver.then([](QWidget* w) {
        auto* d = qobject_cast<tess::Tdayseldlg*>(w);
        ASSERT_NE(d, nullptr);
        d->sg_day->selectionModel()->select(d->sg_day->model()->index(0, 0),
                                            QItemSelectionModel::Select);
        d->btn_hours->click();
    });
    driver.then([grid](QWidget* w) {
        auto* d = qobject_cast<tess::Tbhourseldlg*>(w);
        ASSERT_NE(d, nullptr);
        grid(d);
    });
    QAction* item = form.menu_item("mn_opaque");
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
}
