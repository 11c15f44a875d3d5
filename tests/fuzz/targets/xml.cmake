v610_fuzz_target(NAME xml SOURCES fuzz_xml.cpp LIBS brannox_config)
