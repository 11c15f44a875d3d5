v610_fuzz_target(NAME log_lines SOURCES fuzz_log_lines.cpp LIBS tessival_data)
