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
# Shared libraries that only tests load (variants of the product's plug-ins).
set(ZYK_TEST_PLUGIN_DIR ${ZYK_TEST_BIN_DIR}/plugins)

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

# zyk_version_table(<target> <description> [KEY=value ...])
# Compiles the version table (the keys of a version resource) into a program
# or shared library, where VersionInfo finds it.  A program exports it as
# zyk_version_table; a shared library as zyk_version_table_<its file name as
# an identifier>, so that the tables of a program and the libraries it loads
# never share a name.  Call it after the target's PREFIX, OUTPUT_NAME and
# SUFFIX are set.  KEY=value pairs give a program values of its own for
# ProductName, ProductVersion, FileVersion or SpecialBuild.
function(zyk_version_table target description)
  set(ZYK_VT_NAME ${target})
  set(ZYK_VT_DESCRIPTION "${description}")
  set(ZYK_VT_ProductName "${ZYK_PRODUCT_NAME}")
  set(ZYK_VT_ProductVersion "${ZYK_PRODUCT_VERSION}")
  set(ZYK_VT_FileVersion "${ZYK_FILE_VERSION}")
  set(ZYK_VT_SpecialBuild "")
  foreach(pair ${ARGN})
    string(REGEX MATCH "^(ProductName|ProductVersion|FileVersion|SpecialBuild)=(.*)$" matched "${pair}")
    if(NOT matched)
      message(FATAL_ERROR "zyk_version_table: ${target}: not a version key and value: ${pair}")
    endif()
    set(ZYK_VT_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endforeach()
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
    get_target_property(suffix ${target} SUFFIX)
    if(suffix STREQUAL "suffix-NOTFOUND")
      set(suffix ".so")
    endif()
    set(ZYK_VT_FILE "${prefix}${base}${suffix}")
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

# zyk_add_program(<name> DESCRIPTION <text> [VERSION_KEYS KEY=value ...] SOURCES ... LIBS ...)
# A staged program in bin/.
function(zyk_add_program name)
  cmake_parse_arguments(P "" "DESCRIPTION" "SOURCES;LIBS;VERSION_KEYS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${ZYK_STAGE_DIR}/bin
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN")
  if(NOT P_DESCRIPTION)
    set(P_DESCRIPTION ${name})
  endif()
  zyk_version_table(${name} "${P_DESCRIPTION}" ${P_VERSION_KEYS})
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
  if(P_PLUGIN)
    # A plug-in is loaded with every symbol bound at once (RTLD_NOW) and
    # keeps its own copies of the libraries it links statically: its calls
    # to its own functions and the function pointers of its tables bind
    # within it when linked, instead of each being looked up through every
    # library of the process while the IDE starts.
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
  endif()
  if(NOT P_DESCRIPTION)
    set(P_DESCRIPTION ${name})
  endif()
  zyk_version_table(${name} "${P_DESCRIPTION}")
endfunction()

# In a unity build (the top CMakeLists.txt) the sources are files included by
# one generated source, and GCC warns of a class in an included file whose
# base or member type is in an anonymous namespace (-Wsubobject-linkage,
# meant for headers): every test of a fixture kept in an anonymous namespace
# is such a class, and so is a source file's own class holding its helpers.
add_compile_options(-Wno-subobject-linkage)

# zyk_add_test(<name> LABEL <subsystem> [TIMEOUT <seconds>] SOURCES ...
#              LIBS ... [RUNS <staged target> ...] [ENVIRONMENT <NAME=value> ...])
# A GoogleTest executable (kept out of the staged tree) whose tests CTest
# runs under the given label, one process for each test suite (the CTest
# test <name>.<suite>: a process for every single test made the run ten
# times longer than the tests themselves).  TIMEOUT bounds each test of a
# suite (see tests/support/main.cpp).  RUNS names the staged programs and
# libraries the tests start or load, so that they are built first.
# ENVIRONMENT sets variables for the tests however they are started (CTest,
# by hand, a debugger).  Every test process gets runtime and configuration
# folders of its own (see tests/support/main.cpp), so that no test touches
# the user's.  The sources compile in batches as the product's do (a unity
# build, unless CMAKE_UNITY_BUILD is off): names at file scope, in an
# anonymous namespace too, must differ between the test files of one program.
function(zyk_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;RUNS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zyk_testsupport zyk_testmain GTest::gtest)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZYK_TEST_BIN_DIR})
  zyk_test_compile_options(${name})
  if(T_RUNS)
    add_dependencies(${name} ${T_RUNS})
  endif()
  # The environment the tests run in, compiled into the program so that it
  # holds however the program is started (see tests/support/main.cpp).
  set(entries "")
  foreach(entry QT_QPA_PLATFORM=offscreen ${T_ENVIRONMENT})
    string(APPEND entries "    \"${entry}\",\n")
  endforeach()
  set(environment_source ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cpp)
  file(CONFIGURE OUTPUT ${environment_source} CONTENT
    "// Generated by the build: the environment of the tests in ${name}.\nextern const char* const zyk_test_environment[] = {\n${entries}    nullptr,\n};\n")
  target_sources(${name} PRIVATE ${environment_source})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # CTest learns the suites when it runs (cmake/ZykTestSuites.cmake), from the
  # program as it was last built.
  set(suites_include ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake)
  file(GENERATE OUTPUT ${suites_include} CONTENT
"set(ZYK_TEST_PROGRAM \"${name}\")
set(ZYK_TEST_EXECUTABLE \"$<TARGET_FILE:${name}>\")
set(ZYK_TEST_WORKING_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}\")
set(ZYK_TEST_LABEL \"${T_LABEL}\")
set(ZYK_TEST_TIMEOUT ${T_TIMEOUT})
set(ZYK_TEST_SUITES_FILE \"${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake\")
include(\"${PROJECT_SOURCE_DIR}/cmake/ZykTestSuites.cmake\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suites_include})
endfunction()

# zyk_test_compile_options(<target>)
# Test code is compiled for a quick build rather than for speed: it is most
# of the suite's translation units and runs for seconds.  -Og keeps it
# debuggable and still catches what the optimiser's analyses warn about.
set(ZYK_TEST_OPTIONS "$<$<CONFIG:RelWithDebInfo,Release>:-Og>")
function(zyk_test_compile_options target)
  target_compile_options(${target} PRIVATE ${ZYK_TEST_OPTIONS})
  set_target_properties(${target} PROPERTIES ZYK_TEST_CODE ON)
endfunction()

# zyk_add_test_plugin(<name> DIRECTORY <folder> SOURCES ... LIBS ...)
# A shared library that only tests load: built into a folder of the test
# tree, never staged or installed with the product.
function(zyk_add_test_plugin name)
  cmake_parse_arguments(P "" "DIRECTORY" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${P_DIRECTORY})
endfunction()

# zyk_reached_libraries(<target> <out> [LINKED])
# The libraries a target reaches through its link interface: every library
# it links and every public dependency of those.  Without LINKED the private
# dependencies of static libraries (LINK_ONLY entries, which pass no headers)
# are left out; with it they count, as they are linked all the same.
# Imported targets found in a component's folder are not seen from here: they
# are taken by name (Qt6::Widgets reaches Qt6::Core).
function(zyk_reached_libraries target out)
  cmake_parse_arguments(R "LINKED" "" "" ${ARGN})
  set(seen "")
  set(queue "")
  get_target_property(direct ${target} LINK_LIBRARIES)
  if(direct)
    list(APPEND queue ${direct})
  endif()
  while(queue)
    list(POP_FRONT queue item)
    if(R_LINKED AND item MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
      set(item ${CMAKE_MATCH_1})
    endif()
    if(item MATCHES "^\\$<" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(NOT TARGET ${item})
      continue()
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
    endif()
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND queue ${interface})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/ZykTestTargets.cmake)
