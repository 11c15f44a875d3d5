v610_fuzz_target(NAME flash_modules SOURCES fuzz_flash_modules.cpp LIBS flash610_core)
