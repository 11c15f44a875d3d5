v610_fuzz_target(NAME device_text SOURCES fuzz_device_text.cpp LIBS tessival_device)
