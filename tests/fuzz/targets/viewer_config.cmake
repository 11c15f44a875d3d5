v610_fuzz_target(NAME viewer_config SOURCES fuzz_viewer_config.cpp LIBS tessival_data)
