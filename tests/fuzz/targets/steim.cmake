v610_fuzz_target(NAME steim SOURCES fuzz_steim.cpp ${PROJECT_SOURCE_DIR}/tests/lib610/data/steim_reference.cpp LIBS lib610)
