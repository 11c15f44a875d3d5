v610_fuzz_target(NAME vnppacket SOURCES fuzz_vnppacket.cpp LIBS v610common)
