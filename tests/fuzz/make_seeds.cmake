# The seed generator (not a fuzz target): the tests' builders write the seeds.
if(TARGET v610sim_core)
  add_executable(fuzz_make_seeds make_seeds.cpp ${PROJECT_SOURCE_DIR}/tests/lib610/data/recordkit.cpp)
  target_include_directories(fuzz_make_seeds PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/tests/tessival ${PROJECT_SOURCE_DIR}/tests/lib610/core
    ${PROJECT_SOURCE_DIR}/tests/brannox/devicedlg)
  target_link_libraries(fuzz_make_seeds PRIVATE tess_testutil tessival_data tessival_device lib610 v610sim_core
    csrvsim_core)
  target_compile_definitions(fuzz_make_seeds PRIVATE V610_TESTS_DIR="${PROJECT_SOURCE_DIR}/tests")
  set_target_properties(fuzz_make_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endif()
