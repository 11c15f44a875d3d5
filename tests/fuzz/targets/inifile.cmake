v610_fuzz_target(NAME inifile SOURCES fuzz_inifile.cpp LIBS v610platform)
