v610_fuzz_target(NAME slip SOURCES fuzz_slip.cpp LIBS lib610)
