v610_fuzz_target(NAME lib610_continuity SOURCES fuzz_lib610_continuity.cpp LIBS lib610)
