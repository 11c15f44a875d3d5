v610_fuzz_target(NAME opaque SOURCES fuzz_opaque.cpp LIBS tessival_plots)
