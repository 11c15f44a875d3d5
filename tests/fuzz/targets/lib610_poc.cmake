v610_fuzz_target(NAME lib610_poc SOURCES fuzz_lib610_poc.cpp LIBS lib610)
