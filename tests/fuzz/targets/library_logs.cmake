v610_fuzz_target(NAME library_logs SOURCES fuzz_library_logs.cpp LIBS tessival_data)
