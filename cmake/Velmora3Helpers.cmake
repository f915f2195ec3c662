# v3_folder_library(NAME [LINK targets...])
# A static library of every .cpp in the current folder (position-independent, so
# it can go into a shared object). With no sources yet it is an interface library.
function(v3_folder_library name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC v3_api v3_tree ${ARG_LINK})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE v3_api v3_tree ${ARG_LINK})
  endif()
endfunction()

# v3_test(NAME SOURCES... LINK targets...)
# One GoogleTest executable registered with CTest. Tests run with the build's
# lib/ folder beside them and with a private registry file.
function(v3_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE v3_api v3_tree v3_test_support GTest::gtest GTest::gmock
                        GTest::gtest_main ${ARG_LINK})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "VELMORA3_REGISTRY=${CMAKE_BINARY_DIR}/test-registry/${name};VELMORA3_BUILD_DIR=${CMAKE_BINARY_DIR};VELMORA3_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 900)
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# v3_folder_tests(FOLDER LINK targets...)
# One test executable for every *_test.cpp below tests/FOLDER.
function(v3_folder_tests folder)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  if(sources)
    string(REPLACE "/" "_" tname ${folder})
    v3_test(${tname}_tests SOURCES ${sources} LINK ${ARG_LINK})
  endif()
endfunction()
