# Project-wide compiler settings and small helpers for targets and tests.

# Warnings are errors in the builds of ./test and CI; a packager's build only shows them.
option(ZV_WERROR "Treat compiler warnings as errors" OFF)

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
if(ZV_WERROR)
  add_compile_options(-Werror)
endif()
# Asio's own functions are compiled once, in the engine library (platform/net/asio.cpp), rather
# than in every unit that includes it.
add_compile_definitions(ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_SEPARATE_COMPILATION)
# LLVM's linker links a test with its debug information in a quarter of the time of the default:
# for the builds with the tests (a packager's build keeps the system's linker).
if(ZV_TESTS)
  find_program(ZV_LLD ld.lld)
  if(ZV_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

if(ZV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# zv_headers(TARGET): the target's headers become reachable as "folder/Name.h" for it and for
# whatever links it, and for nothing else. Its headers are those it lists among its sources and
# the Name.h beside each Name.cpp it lists. Each target gets an include folder of its own in the
# build tree holding links to its headers, so a unit that includes a header of a layer it does
# not link fails to build.
function(zv_headers target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(staged ${PROJECT_BINARY_DIR}/include/${target})
  foreach(src ${sources})
    get_filename_component(absolute ${src} ABSOLUTE BASE_DIR ${source_dir})
    if(absolute MATCHES "\\.cpp$")
      string(REGEX REPLACE "\\.cpp$" ".h" absolute ${absolute})
      if(NOT EXISTS ${absolute})
        continue()
      endif()
    elseif(NOT absolute MATCHES "\\.h$")
      continue()
    endif()
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${absolute})
    get_filename_component(folder ${staged}/${relative} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${absolute} ${staged}/${relative} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${staged})
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${staged})
  else()
    target_include_directories(${target} PUBLIC ${staged})
  endif()
endfunction()

# Qt libraries and programs: moc on (plain targets keep it off). Windows place their controls in
# code (platform/toolkit/Place.h), so there is no uic.
macro(zv_use_qt)
  set(CMAKE_AUTOMOC ON)
endmacro()

# The environment every test runs in: no screen, and where the built programs are.
set(ZV_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZV_BIN_DIR=${PROJECT_BINARY_DIR}")

# zv_gtest(NAME SOURCES... LIBS libs... [LABELS ...] [LOCK])
# A GoogleTest executable whose cases ctest runs one by one. LOCK serialises tests that must
# not run beside each other.
function(zv_gtest name)
  cmake_parse_arguments(ARG "LOCK" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  zv_headers(${name})
  zv_reuse_pch(${name})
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
       "    \"${ZV_TEST_ENVIRONMENT}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endfunction()

# zv_qtest(NAME SOURCES... LIBS libs... [LOCK] [X_SERVER]): one QtTest executable, one ctest
# entry. X_SERVER runs it on an X server of its own instead of offscreen: for what only a real
# window system shows (what reaches the screen).
function(zv_qtest name)
  cmake_parse_arguments(ARG "LOCK;X_SERVER" "" "SOURCES;LIBS;LABELS" ${ARGN})
  zv_use_qt()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test)
  zv_headers(${name})
  zv_reuse_pch(${name})
  if(ARG_X_SERVER)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/support/on_x_server.sh
                                  $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ZV_TEST_ENVIRONMENT}" TIMEOUT 300)
  if(ARG_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK zvenira_lan)
  endif()
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# zv_tool(NAME SOURCES... LIBS libs...): a program that is no test (screenshots, helpers).
function(zv_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  zv_use_qt()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  zv_headers(${name})
  zv_reuse_pch(${name})
endfunction()

# Precompiled headers. Parsing Qt Widgets, GoogleTest and Asio costs seconds in every unit that
# includes them, so donor targets compile them once and the others reuse the result. A reuse
# needs the same compiler flags, hence donors for units with Qt Widgets (position independent,
# Qt's macros) and one for GoogleTest units without Qt that link the engine (Asio's compiled
# part lives there). Targets ask with zv_reuse_pch(TARGET); the choice waits for the end of the
# configuration (zv_apply_pch), when every library they link is known. CMake adds
# -Winvalid-pch, so a header that cannot be reused fails the build under ZV_WERROR rather than
# silently costing its time again.
function(zv_reuse_pch target)
  set_property(GLOBAL APPEND PROPERTY ZV_PCH_TARGETS ${target})
endfunction()

# Sets out to TRUE when target links a library whose name matches pattern, directly or through
# our libraries.
function(_zv_links out target pattern)
  get_target_property(real ${target} ALIASED_TARGET)
  if(real)
    set(target ${real})
  endif()
  get_target_property(type ${target} TYPE)
  set(libs)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND libs ${direct})
    endif()
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(interface)
    list(APPEND libs ${interface})
  endif()
  foreach(lib ${libs})
    if(lib MATCHES "${pattern}")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(lib MATCHES "^zv" AND TARGET ${lib})
      _zv_links(found ${lib} "${pattern}")
      if(found)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# The donors, then every target that asked reuses the one that fits it (or none). Each donor
# holds what most of its units include and no more: a larger one costs every unit more to load
# than it saves (the tests' <QtTest> pulls the whole of Qt Core, the windows do not).
function(zv_apply_pch)
  set(std <functional> <memory> <string> <vector>)
  set(widgets <QAccessible> <QApplication> <QDir> <QFrame> <QImage> <QLabel> <QLineEdit>
      <QListWidget> <QPainter> <QPushButton> <QString> <QTimer> <QWidget>)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/pch_donor.cpp CONTENT "")
  if(ZV_GUI)
    add_library(zv_qt_pch OBJECT ${PROJECT_BINARY_DIR}/pch_donor.cpp)
    target_link_libraries(zv_qt_pch PRIVATE Qt6::Widgets)
    target_precompile_headers(zv_qt_pch PRIVATE ${widgets} ${std})
  endif()
  if(ZV_GUI AND ZV_TESTS)
    add_library(zv_qt_test_pch OBJECT ${PROJECT_BINARY_DIR}/pch_donor.cpp)
    target_link_libraries(zv_qt_test_pch PRIVATE Qt6::Widgets)
    # <QtTest> itself stays out: the macros Qt gives each test folder differ.
    target_precompile_headers(zv_qt_test_pch PRIVATE ${widgets} <QtCore> ${std})
  endif()
  if(ZV_TESTS)
    add_library(zv_test_pch OBJECT ${PROJECT_BINARY_DIR}/pch_donor.cpp)
    target_link_libraries(zv_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(zv_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <asio.hpp>
                              <asio/ssl.hpp> ${std})
  endif()
  get_property(targets GLOBAL PROPERTY ZV_PCH_TARGETS)
  foreach(target ${targets})
    _zv_links(widgets ${target} "^Qt6::Widgets$")
    _zv_links(qt_test ${target} "^Qt6::Test$")
    _zv_links(qt ${target} "^Qt6::")
    _zv_links(gtest ${target} "^GTest::")
    _zv_links(net ${target} "^zv::net$|^zv_net$")  # Asio's compiled part lives there
    if(widgets AND qt_test AND TARGET zv_qt_test_pch)
      target_precompile_headers(${target} REUSE_FROM zv_qt_test_pch)
    elseif(widgets AND TARGET zv_qt_pch)
      target_precompile_headers(${target} REUSE_FROM zv_qt_pch)
    elseif(gtest AND net AND NOT qt AND TARGET zv_test_pch)
      target_precompile_headers(${target} REUSE_FROM zv_test_pch)
    endif()
  endforeach()
endfunction()
