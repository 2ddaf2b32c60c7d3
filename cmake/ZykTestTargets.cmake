# Precompiled headers for test code: the standard library, Qt and GoogleTest
# parsed once (and Python.h first in the unity batches of code that uses it).
#
# Test code (zyk_add_test and what zyk_test_compile_options marks) is most of
# a cold build's translation units, and most of each one's compile time is
# parsing the same Qt and GoogleTest headers again.  With ZYK_PCH on,
# zyk_finish_test_targets() (called once every target exists) gives each such
# target a precompiled header shared with every target that compiles with the
# same settings: a small host target per kind builds it, and the others reuse
# it (REUSE_FROM).  The kind is what the header may hold and what GCC checks
# a precompiled header against:
#   - program or library (-fPIE or -fPIC),
#   - the Qt modules it reaches (none, Core or Widgets; not QtTest, whose
#     targets each define their own folders for it, QT_TESTCASE_BUILDDIR),
#   - GoogleTest or not.
# Targets with compile options of their own, and targets that reach Python
# (Python.h must come before everything, and before Qt's "slots" in
# particular), compile as they are.  With ZYK_WERROR on, a precompiled header
# GCC finds unusable is an error (-Winvalid-pch), so a kind that does not
# match shows at once.
#
# Product code (-O2) is left out; it compiles in unity batches instead.
# libstdc++ turns off -Warray-bounds, -Wstringop-overflow and
# -Wstringop-overread for its own char_traits code with #pragma GCC
# diagnostic, and GCC 12 does not keep such pragmas in a precompiled header
# (GCC bug 64117): with one, -O2 reports std::string's inlined copies as out
# of bounds (-Warray-bounds in operator+, for one), and -Werror builds fail.
# Turning those warnings off for product code would hide real faults too.
#
# A precompiled header differs from build to build, and ccache hashes it into
# every object that uses one: with ccache, the shared cache is the quicker
# path, so the default is on only when no ccache is found (as under CI).

set(ZYK_PCH_STD
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdio>
  <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <iostream>
  <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view>
  <thread> <unordered_map> <utility> <variant> <vector>)
set(ZYK_PCH_QTCORE
  <QByteArray> <QCoreApplication> <QDateTime> <QDebug> <QDir> <QElapsedTimer>
  <QFile> <QFileInfo> <QHash> <QList> <QMap> <QMutex> <QMutexLocker> <QObject>
  <QPair> <QPointer> <QRegularExpression> <QSet> <QSettings> <QSignalBlocker>
  <QString> <QStringList> <QTemporaryDir> <QTextStream> <QThread> <QTimer>
  <QVariant> <QVector>)
set(ZYK_PCH_QTWIDGETS
  <QAction> <QApplication> <QCheckBox> <QClipboard> <QComboBox> <QDialog>
  <QDockWidget> <QEvent> <QFont> <QGridLayout> <QHBoxLayout> <QKeyEvent>
  <QLabel> <QLineEdit> <QListWidget> <QMainWindow> <QMenu> <QMimeData>
  <QPainter> <QPixmap> <QPlainTextEdit> <QPushButton> <QRadioButton>
  <QScrollBar> <QStyle> <QTabWidget> <QTextBlock> <QTextCursor>
  <QTextDocument> <QTextEdit> <QToolBar> <QTreeWidget> <QVBoxLayout> <QWidget>)
set(ZYK_PCH_GTEST <gtest/gtest.h>)

# Every target defined in a folder and the folders below it.
function(zyk_pch_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    zyk_pch_collect_targets(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The host target of one kind, made when first asked for.
function(zyk_pch_host kind program test qt gtest out)
  set(host zyk_pch_${kind})
  if(NOT TARGET ${host})
    set(source ${CMAKE_BINARY_DIR}/generated/zyk_pch_host.cpp)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "// Builds a shared precompiled header (cmake/ZykTestTargets.cmake).\nint main() { return 0; }\n")
    endif()
    if(program)
      add_executable(${host} EXCLUDE_FROM_ALL ${source})
    else()
      add_library(${host} OBJECT EXCLUDE_FROM_ALL ${source})
    endif()
    set(headers ${ZYK_PCH_STD})
    set(libs "")
    if(NOT qt STREQUAL "none")
      find_package(Qt6 REQUIRED COMPONENTS Widgets)
    endif()
    if(qt STREQUAL "core")
      list(APPEND headers ${ZYK_PCH_QTCORE})
      list(APPEND libs Qt6::Core)
    elseif(qt STREQUAL "widgets")
      list(APPEND headers ${ZYK_PCH_QTCORE} ${ZYK_PCH_QTWIDGETS})
      list(APPEND libs Qt6::Widgets)
    endif()
    if(gtest)
      list(APPEND headers ${ZYK_PCH_GTEST})
      list(APPEND libs GTest::gtest)
    endif()
    target_link_libraries(${host} PRIVATE ${libs})
    if(test)
      zyk_test_compile_options(${host})
    endif()
    target_precompile_headers(${host} PRIVATE ${headers})
  endif()
  set(${out} ${host} PARENT_SCOPE)
endfunction()

# zyk_finish_test_targets(): called once every target exists.  Unity batches
# of code that reaches Python, product or test, begin with Python.h (a batch
# would otherwise put Qt's "slots" before it); the rest of test code gets the
# shared precompiled headers when ZYK_PCH is on.
function(zyk_finish_test_targets)
  zyk_pch_collect_targets(${PROJECT_SOURCE_DIR} targets)
  get_directory_property(common_options DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY|STATIC_LIBRARY|OBJECT_LIBRARY)$"
       OR target MATCHES "^zyk_pch_")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    get_target_property(own_pch ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(options ${target} COMPILE_OPTIONS)
    get_target_property(test ${target} ZYK_TEST_CODE)
    if(options)
      # Those every target has (add_compile_options at the top) are the hosts' too.
      list(REMOVE_ITEM options "${ZYK_TEST_OPTIONS}" ${common_options})
    endif()
    zyk_reached_libraries(${target} reached)
    if(reached MATCHES "Python3::")
      # Python.h first in every batch, as its files include it: before any
      # other header (it sets the system's feature macros) and before Qt's
      # "slots" macro, which breaks it.  Later includes of it are no-ops.
      set_target_properties(${target} PROPERTIES UNITY_BUILD_CODE_BEFORE_INCLUDE
        "#define PY_SSIZE_T_CLEAN\n#include <Python.h>")
      continue()
    endif()
    if(NOT test OR NOT sources OR own_pch OR reused OR options)
      continue()
    endif()
    if(NOT ZYK_PCH)
      continue()
    endif()
    set(qt none)
    if("Qt6::Widgets" IN_LIST reached)
      set(qt widgets)
    elseif(reached MATCHES "Qt6::")
      set(qt core)
    endif()
    set(gtest OFF)
    if("GTest::gtest" IN_LIST reached OR "GTest::GTest" IN_LIST reached)
      set(gtest ON)
    endif()
    set(program OFF)
    set(kind lib)
    if(type STREQUAL "EXECUTABLE")
      set(program ON)
      set(kind exe)
    endif()
    string(APPEND kind _test)
    string(APPEND kind _${qt})
    if(gtest)
      string(APPEND kind _gtest)
    endif()
    zyk_pch_host(${kind} ${program} ${test} ${qt} ${gtest} host)
    target_precompile_headers(${target} REUSE_FROM ${host})
  endforeach()
endfunction()
