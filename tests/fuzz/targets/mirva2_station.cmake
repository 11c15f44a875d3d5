v610_fuzz_target(NAME mirva2_station SOURCES fuzz_mirva2_station.cpp LIBS mirva2_core)
