v610_fuzz_target(NAME lib610_replies SOURCES fuzz_lib610_replies.cpp LIBS lib610)
