# Build helpers shared by every component.
#
# Everything a user runs is staged in ${ZYK_STAGE_DIR}, laid out as the
# installation: programs and shared libraries in bin/, IDE plug-ins in
# plugins/, and config/, help/, python/, templates/, data/.  Staged binaries
# carry the run path $ORIGIN only, so the tree can be moved or installed.

set(ZYK_STAGE_DIR ${CMAKE_BINARY_DIR}/stage)
foreach(sub bin plugins config help python templates data)
  file(MAKE_DIRECTORY ${ZYK_STAGE_DIR}/${sub})
endforeach()
set(ZYK_TEST_BIN_DIR ${CMAKE_BINARY_DIR}/test-bin)

# The maker, the product and its release: the one place they are written.
# Programs take them from the generated header "zyk/product.h" (target
# zyk_product); the version tables from the same variables.
set(ZYK_COMPANY_NAME "Zykron Devices")
set(ZYK_PRODUCT_NAME "Tarnkit")
set(ZYK_PRODUCT_VERSION "4.1-Release")
set(ZYK_FILE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(ZYK_KIT_RELEASE "${ZYK_PRODUCT_NAME} ${ZYK_PRODUCT_VERSION}")
set(ZYK_COPYRIGHT "Copyright (C) ${ZYK_COMPANY_NAME}. All rights reserved.")
configure_file(${CMAKE_CURRENT_LIST_DIR}/product.h.in ${CMAKE_BINARY_DIR}/generated/zyk/product.h @ONLY)
add_library(zyk_product INTERFACE)
target_include_directories(zyk_product INTERFACE ${CMAKE_BINARY_DIR}/generated)

# zyk_version_table(<target> <description>)
# Compiles the version table (the keys of a version resource) into a program
# or shared library, where VersionInfo finds it.  A program exports it as
# zyk_version_table; a shared library as zyk_version_table_<its file name as
# an identifier>, so that the tables of a program and the libraries it loads
# never share a name.  Call it after the target's PREFIX and OUTPUT_NAME are set.
function(zyk_version_table target description)
  set(ZYK_VT_NAME ${target})
  set(ZYK_VT_DESCRIPTION "${description}")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(ZYK_VT_FILE "${target}")
    set(ZYK_VT_SYMBOL zyk_version_table)
  else()
    get_target_property(prefix ${target} PREFIX)
    if(prefix STREQUAL "prefix-NOTFOUND")
      set(prefix "lib")
    endif()
    get_target_property(base ${target} OUTPUT_NAME)
    if(base STREQUAL "base-NOTFOUND")
      set(base ${target})
    endif()
    set(ZYK_VT_FILE "${prefix}${base}.so")
    string(MAKE_C_IDENTIFIER "${ZYK_VT_FILE}" id)
    set(ZYK_VT_SYMBOL zyk_version_table_${id})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_table.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_table.cpp.in ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
  # The table needs only the header, not the platform library.
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/include)
  if(type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE "-Wl,--export-dynamic-symbol=zyk_version_table")
  endif()
endfunction()

# zyk_add_program(<name> DESCRIPTION <text> SOURCES ... LIBS ...)
# A staged program in bin/.
function(zyk_add_program name)
  cmake_parse_arguments(P "" "DESCRIPTION" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${ZYK_STAGE_DIR}/bin
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN")
  if(NOT P_DESCRIPTION)
    set(P_DESCRIPTION ${name})
  endif()
  zyk_version_table(${name} "${P_DESCRIPTION}")
endfunction()

# zyk_add_shared(<name> [PLUGIN] [NO_PREFIX] SOURCES ... LIBS ...)
# A staged shared library: bin/libX.so for libraries linked at build time,
# bin/X.so for libraries loaded by name (NO_PREFIX), plugins/X.so for IDE
# plug-ins (PLUGIN).
function(zyk_add_shared name)
  cmake_parse_arguments(P "PLUGIN;NO_PREFIX" "DESCRIPTION" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set(dir ${ZYK_STAGE_DIR}/bin)
  set(rpath "$ORIGIN")
  if(P_PLUGIN)
    set(dir ${ZYK_STAGE_DIR}/plugins)
    set(rpath "$ORIGIN:$ORIGIN/../bin")
  endif()
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${rpath}")
  if(P_PLUGIN OR P_NO_PREFIX)
    set_target_properties(${name} PROPERTIES PREFIX "")
  endif()
  if(NOT P_DESCRIPTION)
    set(P_DESCRIPTION ${name})
  endif()
  zyk_version_table(${name} "${P_DESCRIPTION}")
endfunction()

# zyk_add_test(<name> LABEL <subsystem> SOURCES ... LIBS ...)
# A GoogleTest executable (kept out of the staged tree) whose tests CTest
# runs one by one under the given label.
function(zyk_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zyk_testsupport GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZYK_TEST_BIN_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZYK_STAGE_DIR=${ZYK_STAGE_DIR}")
endfunction()
