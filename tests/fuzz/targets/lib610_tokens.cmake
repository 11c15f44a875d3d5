v610_fuzz_target(NAME lib610_tokens SOURCES fuzz_lib610_tokens.cpp LIBS lib610)
