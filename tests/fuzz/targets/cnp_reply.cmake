v610_fuzz_target(NAME cnp_reply SOURCES fuzz_cnp_reply.cpp LIBS brannox_devicemodels)
