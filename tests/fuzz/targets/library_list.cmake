v610_fuzz_target(NAME library_list SOURCES fuzz_library_list.cpp LIBS tessival_data)
