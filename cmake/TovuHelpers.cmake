# tovu_library(NAME SOURCES... [DEPS ...]): one static library per layer folder.
function(tovu_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE tovu_warnings ${ARG_PRIVATE_DEPS})
endfunction()

# tovu_test(NAME SOURCES... DEPS ... LABELS ...): one GoogleTest program, its cases discovered by CTest.
# The program joins its layer folder's build target (tovu_tests_webaudio, made in
# tests/CMakeLists.txt).
function(tovu_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main tovu_warnings)
  # Shared test helpers: #include "support/...".
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE TOVU_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
                                            TOVU_BINARY_DIR="${PROJECT_BINARY_DIR}")
  get_filename_component(layer "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  set_property(GLOBAL APPEND PROPERTY TOVU_TESTS_${layer} ${name})
  # Device tests share the one audio server (and some change its sinks): one at a time.
  set(lock "")
  if("device" IN_LIST ARG_LABELS)
    set(lock RESOURCE_LOCK audio_server)
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS "${ARG_LABELS}" ${lock} DISCOVERY_TIMEOUT 60)
endfunction()
