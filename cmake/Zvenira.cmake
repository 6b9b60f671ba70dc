# Project-wide compiler settings and small helpers for targets and tests.

add_compile_options(-Wall -Wextra -Werror -Wno-missing-field-initializers)
add_compile_definitions(ASIO_STANDALONE ASIO_NO_DEPRECATED)
include_directories(${PROJECT_SOURCE_DIR})

if(ZV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# zv_gtest(NAME SOURCES... LIBS libs... [LABELS ...] [LOCK])
# A GoogleTest executable whose cases ctest runs one by one. LOCK serialises
# tests that open rooms on the shared discovery port.
function(zv_gtest name)
  cmake_parse_arguments(ARG "LOCK" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set(props TIMEOUT 300)
  if(ARG_LOCK)
    list(APPEND props RESOURCE_LOCK zvenira_lan)
  endif()
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  # The environment is a list, which does not survive the discovery script's PROPERTIES:
  # set it from an include file that ctest reads after the discovered tests.
  set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${env_file}
       "if(${name}_TESTS)\n"
       "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT\n"
       "    \"QT_QPA_PLATFORM=offscreen;ZV_BIN_DIR=${PROJECT_BINARY_DIR}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endfunction()

# zv_qtest(NAME SOURCES... LIBS libs... [LOCK]): one QtTest executable, one ctest entry.
function(zv_qtest name)
  cmake_parse_arguments(ARG "LOCK" "" "SOURCES;LIBS;LABELS" ${ARGN})
  set(CMAKE_AUTOMOC ON)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZV_BIN_DIR=${PROJECT_BINARY_DIR}" TIMEOUT 300)
  if(ARG_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK zvenira_lan)
  endif()
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# Qt libraries and programs: moc and uic on (plain targets keep them off).
macro(zv_use_qt)
  set(CMAKE_AUTOMOC ON)
  set(CMAKE_AUTOUIC ON)
endmacro()

# Adds every CMakeLists-bearing child folder that exists, so that folders can land one at a time.
function(zv_add_existing_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
