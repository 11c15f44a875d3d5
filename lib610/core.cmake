# The library's core: station context and states, station thread, interface, transports,
# numbered messages, record conversion, command machine and token decoding.
set(LIB610_CORE_SOURCES
  libclient.cpp
  libthread.cpp
  libstrucs.cpp
  libcmdq.cpp
  libcmds.cpp
  libepdelay.cpp
  libstats.cpp
  libcont.cpp
  libmsgs.cpp
  libpoc.cpp
  libverbose.cpp
  libtokens.cpp
  v610cvrt.cpp
  v610io.cpp
)
