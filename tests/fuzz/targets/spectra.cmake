v610_fuzz_target(NAME spectra SOURCES fuzz_spectra.cpp LIBS tessival_spectra_pool)
