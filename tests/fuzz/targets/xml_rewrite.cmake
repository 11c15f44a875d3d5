v610_fuzz_target(NAME xml_rewrite SOURCES fuzz_xml_rewrite.cpp LIBS brannox_config)
