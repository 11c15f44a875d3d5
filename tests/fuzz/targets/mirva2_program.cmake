v610_fuzz_target(NAME mirva2_program SOURCES fuzz_mirva2_program.cpp LIBS mirva2_core)
