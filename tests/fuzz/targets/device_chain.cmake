v610_fuzz_target(NAME device_chain SOURCES fuzz_device_chain.cpp LIBS tessival_device)
