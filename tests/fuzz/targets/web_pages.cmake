v610_fuzz_target(NAME web_pages SOURCES fuzz_web_pages.cpp LIBS mirva2_web)
