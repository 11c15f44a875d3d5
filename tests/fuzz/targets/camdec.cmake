v610_fuzz_target(NAME camdec SOURCES fuzz_camdec.cpp LIBS tessival_plots)
