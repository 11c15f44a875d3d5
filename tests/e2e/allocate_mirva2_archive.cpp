// Allocates a Mirva2 station's archive for a run that starts with one ready:
// the same allocation the parameters dialog's "Allocate Disk" makes (the
// free-space check, then the archive's own allocation through its steps), so
// the run's data files are the program's, not a script's imitation of them.
//   allocate_mirva2_archive DATA_DIR INDEX_DIR MEGABYTES
// The data directory exists already, as the station manager leaves it.
// Prints "FILEMAX <bytes per data file>" and "FILES <count>": the first is
// what the dialog writes as the station's `filemax`. Exits 1 when nothing
// usable was made.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mirva2/archive/allocdisk.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DATA_DIR INDEX_DIR MEGABYTES\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long mb = std::strtoul(argv[3], &end, 10);
    if (errno != 0 || end == argv[3] || *end != '\0' || mb == 0 || mb > 0xFFFFFFFFul) {
        std::fprintf(stderr, "not a size in megabytes: %s\n", argv[3]);
        return 2;
    }
    mirva2::TDiskAllocation a;
    a.data_dir = argv[1];
    a.index_dir = argv[2];
    if (mirva2::check_disk_request(int64_t(mb), 0, mirva2::free_megabytes_for(a.data_dir)) ==
        mirva2::TAllocationCheck::exceeds_free_space) {
        std::fprintf(stderr, "Requested Size exceeds free disk space\n");
        return 1;
    }
    std::string status;
    mirva2::TAllocationView view;
    view.status = [&status](const std::string& text) { status = text; };
    const bool ok = mirva2::start_disk_allocation(a, uint32_t(mb), view);
    if (!ok) {
        std::fprintf(stderr, "%s\n", status.c_str());
        return 1;
    }
    // Below about 19 MB the size rule makes no file at all: an archive the
    // program cannot write to is no ready archive.
    if (a.created == 0) {
        std::fprintf(stderr, "%lu MB makes no data file\n", mb);
        return 1;
    }
    std::printf("FILEMAX %u\nFILES %u\n", a.file_size, a.created);
    return 0;
}
