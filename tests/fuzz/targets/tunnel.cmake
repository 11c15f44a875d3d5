v610_fuzz_target(NAME tunnel SOURCES fuzz_tunnel.cpp LIBS lib610)
