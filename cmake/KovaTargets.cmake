# One static library per source folder: kova_<folder>. Sources are globbed so a
# new file needs no CMake edit. The libraries form layers without cycles:
# DEPS names exactly the libraries whose headers a folder includes.
function(kova_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTERNAL" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT _sources)
    set(_stub ${CMAKE_CURRENT_BINARY_DIR}/kova_${name}_stub.cpp)
    if(NOT EXISTS ${_stub})
      file(WRITE ${_stub} "// folder without sources yet\n")
    endif()
    set(_sources ${_stub})
  endif()
  add_library(kova_${name} STATIC ${_sources})
  target_include_directories(kova_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(kova_${name} PUBLIC kova_${dep})
  endforeach()
  if(ARG_EXTERNAL)
    target_link_libraries(kova_${name} PUBLIC ${ARG_EXTERNAL})
  endif()
endfunction()

# One test program per test folder: test_<folder>, linked with the folder's
# library. Each test runs through CTest; test data sit in tests/data.
# Source paths for the tests that read files (decks, fixtures, examples).
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/KovaTestPaths.hpp
     CONTENT "#pragma once\n#define KOVA_TEST_DATA_DIR \"@PROJECT_SOURCE_DIR@/tests/data\"\n#define KOVA_SOURCE_DIR \"@PROJECT_SOURCE_DIR@\"\n"
     @ONLY)

function(kova_add_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT _sources)
    return()
  endif()
  add_executable(test_${folder} ${_sources} ${CMAKE_CURRENT_SOURCE_DIR}/support/TestMain.cpp)
  target_link_libraries(test_${folder} PRIVATE kova_${folder} GTest::gtest GTest::gmock)
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(test_${folder} PRIVATE kova_${dep})
  endforeach()
  target_include_directories(test_${folder} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  # The source paths live in one generated header that only the tests reading
  # files include, so the other test sources compile the same from any clone
  # (and hit the compiler cache).
  target_include_directories(test_${folder} PRIVATE ${PROJECT_BINARY_DIR}/generated)
  # The sanitizer build of the whole-program optimization tests takes minutes
  # on two loaded cores; a hang still ends at the cap.
  gtest_discover_tests(test_${folder} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/work_${folder}
      PROPERTIES TIMEOUT 600)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/work_${folder})
endfunction()
