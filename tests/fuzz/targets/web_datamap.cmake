v610_fuzz_target(NAME web_datamap SOURCES fuzz_web_datamap.cpp LIBS mirva2_web)
