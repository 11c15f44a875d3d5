v610_fuzz_target(NAME web_listings SOURCES fuzz_web_listings.cpp LIBS mirva2_web)
