// "Delete Old Files": removes a station library's day folders and hour
// files older than a number of days, and its numbered log files whose last
// record is older, then renumbers the logs that remain from 1. Only regular
// files of the library's own naming are touched; no link is followed and no
// file is renamed onto another.
#pragma once

#include <cstdint>
#include <string>

#include "tessival/data/utils.h"

namespace tess {

struct TEraseRequest {
    std::string data_dir, logs_dir;    // trailing "/"
    int data_days = 30, log_days = 30; // 0: all
    TCalendarFields now;               // local date-time
};

struct TEraseReport {
    int folders = 0, data_files = 0, log_files = 0;
    uint64_t bytes = 0;
    std::string summary() const;
};

// Folders beyond this many wait for a later run.
constexpr int kMaxEraseDays = 1500;

TEraseReport erase_old_files(const TEraseRequest& r);

// One step of a day count: 0 ("All") to 999.
int step_days(int days, bool up);
// The count as its label shows it.
std::string days_text(int days);

} // namespace tess
