v610_fuzz_target(NAME token_records SOURCES fuzz_token_records.cpp LIBS tessival_data)
