v610_fuzz_target(NAME fir_file SOURCES fuzz_fir_file.cpp LIBS v610common)
