v610_fuzz_target(NAME mseed SOURCES fuzz_mseed.cpp LIBS tessival_data)
