// A storage device for the end-to-end runs and the fetch benchmark: Mirva2's
// web server on a free loopback port serving an archive written by the
// archive writer. With no argument the prepared test archive; with "day"
// three channels of 24 hours at 100 samples per second; with "logs" the log
// archive of message, timing, detection and calibration records. Prints "PORT <n>"
// once the data map is built and serves until its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "tests/tessival/device/dayarchive.h"

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    TWebStationFixture web(what == "day" ? 1000 : 4, 200);
    TTestArchive archive;
    if (what == "day")
        write_day_archive(web.archive);
    else if (what == "logs")
        write_log_archive(web.archive);
    else
        write_test_archive(web.archive, archive);
    web.start_web();
    web.build_map();
    std::printf("PORT %u\n", unsigned(web.port()));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    web.stop_web();
    return 0;
}
