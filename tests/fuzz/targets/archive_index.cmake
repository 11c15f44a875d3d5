v610_fuzz_target(NAME archive_index SOURCES fuzz_archive_index.cpp LIBS mirva2_archive)
