# Brannox's shell: start-up, the menu rules, the station and parameter
# operations (plain C++, tested headless) and the windows over them (Qt).
add_library(brannox_shell STATIC
  ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mainmenu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stationops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/v610params.cpp
  ${CMAKE_CURRENT_LIST_DIR}/broxparams.cpp)
target_include_directories(brannox_shell PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(brannox_shell PUBLIC brannox_settings v610platform)
