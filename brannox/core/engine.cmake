# Brannox's packet engine: global records, command ring and dispatcher,
# registration, transports (UDP, TCP tunnel, serial SLIP) and the message log.
add_library(brannox_engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/broxglob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine.cpp)
target_include_directories(brannox_engine PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(brannox_engine PUBLIC brannox_settings v610platform v610common)
