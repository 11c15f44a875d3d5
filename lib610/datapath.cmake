# The data path of lib610: sliding window, data blockettes and the data clock,
# Steim 2, channel processing, filters, detectors, SEED records, archive
# records and the NetServ record servers.
set(LIB610_DATA_SOURCES
  libsteim.cpp
  libseed.cpp
  libfilters.cpp
  libslider.cpp
  libdetect.cpp
  libarchive.cpp
  liblogs.cpp
  libctrldet.cpp
  libopaque.cpp
  libdss.cpp
  libnetserv.cpp
  liblcq.cpp
  libblockettes.cpp
  libdatalink.cpp
  libjournal.cpp
)
