v610_fuzz_target(NAME lib610_journal SOURCES fuzz_lib610_journal.cpp LIBS lib610)
