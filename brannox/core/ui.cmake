# Brannox's shell: start-up, the menu rules, the station and parameter
# operations (plain C++, tested headless) and the windows over them (Qt).
add_library(brannox_shell STATIC
  ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mainmenu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stationops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/v610params.cpp
  ${CMAKE_CURRENT_LIST_DIR}/broxparams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/indicators.cpp
  ${CMAKE_CURRENT_LIST_DIR}/discovery.cpp)
target_include_directories(brannox_shell PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(brannox_shell PUBLIC brannox_settings brannox_engine v610platform v610common)

# The windows. Thin views over the shell's operations and the packet engine.
set(BRANNOX_UI_SOURCES
  shellctx.cpp spinbutton.cpp about.cpp closeprg.cpp cmdtimeout.cpp
  v610par.cpp broxcfg.cpp makestn.cpp broxstatmain.cpp broxstatsel.cpp
  serverdlg.cpp pcinterface.cpp broxpoll.cpp ping.cpp broxmain.cpp)
list(TRANSFORM BRANNOX_UI_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
add_library(brannox_ui STATIC ${BRANNOX_UI_SOURCES})
set_target_properties(brannox_ui PROPERTIES AUTOMOC ON)
# The engine has a member named "slots": Qt's keywords stay macros-free here.
target_compile_definitions(brannox_ui PUBLIC QT_NO_KEYWORDS)
target_include_directories(brannox_ui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(brannox_ui PUBLIC brannox_shell brannox_engine v610platform_qt Qt6::Widgets)

# The program; it lands in bin/ with the other programs.
add_executable(brannox ${CMAKE_CURRENT_LIST_DIR}/brannox_main.cpp)
target_link_libraries(brannox PRIVATE brannox_ui)
