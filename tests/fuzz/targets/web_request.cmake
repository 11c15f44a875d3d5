v610_fuzz_target(NAME web_request SOURCES fuzz_web_request.cpp LIBS mirva2_web)
