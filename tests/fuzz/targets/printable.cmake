v610_fuzz_target(NAME printable SOURCES fuzz_printable.cpp LIBS lib610)
