v610_fuzz_target(NAME lib610_dss SOURCES fuzz_lib610_dss.cpp LIBS lib610)
