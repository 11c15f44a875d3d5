v610_fuzz_target(NAME lib610_data SOURCES fuzz_lib610_data.cpp LIBS lib610)
