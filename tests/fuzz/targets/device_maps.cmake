v610_fuzz_target(NAME device_maps SOURCES fuzz_device_maps.cpp LIBS tessival_device)
