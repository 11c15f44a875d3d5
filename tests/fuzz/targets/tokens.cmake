v610_fuzz_target(NAME tokens SOURCES fuzz_tokens.cpp LIBS brannox_config)
