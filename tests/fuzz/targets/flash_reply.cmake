v610_fuzz_target(NAME flash_reply SOURCES fuzz_flash_reply.cpp LIBS flash610_core)
