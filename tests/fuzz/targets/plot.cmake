v610_fuzz_target(NAME plot SOURCES fuzz_plot.cpp LIBS tessival_plots)
