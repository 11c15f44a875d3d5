v610_fuzz_target(NAME indexfile SOURCES fuzz_indexfile.cpp LIBS tessival_data)
