# zalvo_library(<name> [DEPS ...]): a static library of every .cpp under the
# calling folder (recursively), so adding a file never means editing CMake.
function(zalvo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  list(FILTER srcs INCLUDE REGEX "\\.cpp$")
  if(NOT srcs)
    # A folder with nothing built yet still gives a target to link.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  zalvo_warnings(${name})
  zalvo_unity_library(${name})
endfunction()

function(zalvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(ZALVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# zalvo_test(<name> DEPS ... [LABELS ...]): the test files of the calling folder (its
# *.cpp). Linking is most of a test build's time, so folders do not get a program each:
# <name> is an object library of the folder's files (it takes compile definitions,
# sources and dependencies like a program would) and zalvo_test_programs() links every
# folder under one top-level test folder with the same labels and test main into one
# program, tests/<top>[_e2e][_widget|_web] (tests/core -> zalvo_tests_core). Each
# test is still registered with CTest by its own name. Sanitizer builds keep one
# program per folder, named <name>, so a sanitizer pass builds only what it runs;
# OWN_PROGRAM does the same for a folder whose program must live elsewhere (beside the
# client, to find its files as the client does).
# Each test's time limit; the test launcher learns it too, so that a test about to be
# killed prints every thread's stack first (tests/support/launcher/TestLauncher.cpp).
set(ZALVO_TEST_TIME_LIMIT 120)
set(ZALVO_TEST_LIMIT_PROPERTIES TIMEOUT ${ZALVO_TEST_TIME_LIMIT} ENVIRONMENT ZALVO_TEST_TIME_LIMIT=${ZALVO_TEST_TIME_LIMIT})

function(zalvo_test name)
  cmake_parse_arguments(ARG "OWN_PROGRAM" "" "DEPS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    # A test folder still being written: an empty program keeps the tree configurable.
    set(srcs ${PROJECT_SOURCE_DIR}/tests/support/Empty.cpp)
  endif()
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  # The test main comes with DEPS; a plain Qt core application otherwise.
  set(main zalvo_testmain)
  set(flavour "")
  foreach(m zalvo_widget_testmain_x11 zalvo_widget_testmain_web zalvo_widget_testmain GTest::gtest_main)
    if(m IN_LIST ARG_DEPS)
      set(main ${m})
      list(REMOVE_ITEM ARG_DEPS ${m})
      break()
    endif()
  endforeach()
  if(main STREQUAL "zalvo_widget_testmain_x11")
    set(flavour _x11)
  elseif(main STREQUAL "zalvo_widget_testmain_web")
    set(flavour _web)
  elseif(main STREQUAL "zalvo_widget_testmain")
    set(flavour _widget)
  elseif(main STREQUAL "GTest::gtest_main")
    set(flavour _gtestmain)
  endif()

  if(ZALVO_SANITIZE OR ZALVO_TEST_PROGRAM_PER_FOLDER OR ARG_OWN_PROGRAM)
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} ${main} GTest::gtest GTest::gmock)
    zalvo_warnings(${name})
    zalvo_test_options(${name})
    zalvo_test_unity(${name})
    zalvo_use_test_launcher(${name})
    zalvo_web_label(labels ${main})
    # NO_PRETTY_VALUES: a parameterised case keeps the name its generator gave it
    # (tests/support/CaseName.h) instead of the printed parameter, which for a struct
    # is its memory bytes.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
      PROPERTIES LABELS "${labels}" ${ZALVO_TEST_LIMIT_PROPERTIES})
    return()
  endif()

  add_library(${name} OBJECT ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ${main} GTest::gtest GTest::gmock)
  zalvo_warnings(${name})
  zalvo_test_options(${name})

  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" top "${rel}")
  set(program zalvo_tests_${top})
  list(JOIN labels "_" label_key)
  if(NOT label_key STREQUAL "unit" AND NOT label_key STREQUAL top)
    string(APPEND program _${label_key})
  endif()
  string(APPEND program ${flavour})
  get_property(programs GLOBAL PROPERTY ZALVO_TEST_PROGRAMS)
  if(NOT program IN_LIST programs)
    set_property(GLOBAL APPEND PROPERTY ZALVO_TEST_PROGRAMS ${program})
    set_property(GLOBAL PROPERTY ZALVO_TEST_PROGRAM_${program}_MAIN ${main})
    set_property(GLOBAL PROPERTY ZALVO_TEST_PROGRAM_${program}_LABELS "${labels}")
  endif()
  set_property(GLOBAL APPEND PROPERTY ZALVO_TEST_PROGRAM_${program}_PARTS ${name})
endfunction()

# zalvo_web_label(<labels variable> <test main>): the unit tests of a program with the
# web engine's test main are labelled "unit_web" instead of "unit" (ctest -L unit still
# selects them). They wait on the engine's own processes for much of their time, and
# the test command runs them with more jobs than cores. Those with the X server's test
# main are labelled "unit_x11": their pointer and keys go through a real X server in
# steps timed by the test, and the test command runs them one a core. (One label: the
# test discovery would split a list of them.)
function(zalvo_web_label var main)
  if(main STREQUAL "zalvo_widget_testmain_web" AND "${${var}}" STREQUAL "unit")
    set(${var} unit_web PARENT_SCOPE)
  elseif(main STREQUAL "zalvo_widget_testmain_x11" AND "${${var}}" STREQUAL "unit")
    set(${var} unit_x11 PARENT_SCOPE)
  endif()
endfunction()

# CTest runs the program's tests (and their listing) through the test launcher, which
# gtest_discover_tests puts in front of the program as it would an emulator.
function(zalvo_use_test_launcher program)
  set_property(TARGET ${program} PROPERTY CROSSCOMPILING_EMULATOR $<TARGET_FILE:zalvo_test_launcher>)
  add_dependencies(${program} zalvo_test_launcher)
endfunction()

# Test code is compiled without optimisation and with line tables only: it halves its
# compile time, and what the tests exercise (the libraries) keeps the build type's flags.
# A failing test's backtrace still names files and lines.
function(zalvo_test_options target)
  target_compile_options(${target} PRIVATE -O0 $<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
  zalvo_test_pch(${target})
endfunction()

# With ZALVO_TEST_PCH every test folder uses one precompiled header of the GoogleTest,
# Qt and standard headers, made once by zalvo_test_pch with the test folders' flags.
# GCC still instantiates, in every file that uses it, the templates all those headers'
# inline functions name: in batches, test files took a tenth to a sixth more processor
# time with it than without, so CI leaves it off. It is off by default also because ccache
# caches files compiled with it only when told to (CCACHE_SLOPPINESS=pch_defines,
# time_macros), and developers' builds should keep their cache hits whatever their
# ccache setting. GCC takes the header only where the macros it was made with are
# defined alike: each test folder gets the macros any of its libraries define (none of
# them changes what a test folder's code means) and the header is made with the same.
option(ZALVO_TEST_PCH "Test folders use one precompiled header of GoogleTest, Qt and the standard library" OFF)
function(zalvo_test_pch target)
  if(NOT ZALVO_TEST_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  target_compile_definitions(${target} PRIVATE
    QT_CORE_LIB QT_DBUS_LIB QT_GUI_LIB QT_NETWORK_LIB QT_OPENGLWIDGETS_LIB QT_OPENGL_LIB
    QT_UITOOLS_LIB QT_WIDGETS_LIB TIXML_USE_STL
    POCO_ENABLE_CPP11 POCO_ENABLE_CPP14 POCO_HAVE_FD_EPOLL POCO_OS_FAMILY_UNIX POCO_UNBUNDLED
    _FILE_OFFSET_BITS=64 _LARGEFILE64_SOURCE _REENTRANT _THREAD_SAFE _XOPEN_SOURCE=500)
  if(target STREQUAL "zalvo_test_pch")
    target_link_libraries(zalvo_test_pch PRIVATE Qt6::Widgets GTest::gtest GTest::gmock)
    zalvo_warnings(zalvo_test_pch)
    target_precompile_headers(zalvo_test_pch PRIVATE
      <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib>
      <cstring> <deque> <filesystem> <fstream> <functional> <list> <map> <memory> <mutex>
      <set> <sstream> <string> <string_view> <thread> <unordered_map> <utility> <vector>
      <gtest/gtest.h> <gmock/gmock.h> <tinyxml.h>
      <Poco/LocalDateTime.h> <Poco/Mutex.h> <Poco/Runnable.h> <Poco/Thread.h> <Poco/Timespan.h>
      <QApplication> <QByteArray> <QCoreApplication> <QDir> <QElapsedTimer> <QFile>
      <QFileInfo> <QImage> <QObject> <QPixmap> <QProcess> <QString> <QStringList>
      <QTemporaryDir> <QThread> <QTimer> <QWidget>)
  else()
    target_precompile_headers(${target} REUSE_FROM zalvo_test_pch)
  endif()
  target_compile_options(${target} PRIVATE -Wno-error=invalid-pch)
endfunction()

# A test folder compiles its files in batches, each batch one translation unit (a unity
# build): the Qt, GoogleTest and project headers every test file includes are
# then parsed once per batch instead of once per file, which was most of a cold build's
# time for the tests. Precompiled headers were measured as well and saved less than
# they cost with GCC. Two files of one folder that define a helper of the same name
# (in anonymous namespaces too) cannot share a batch: tools/checks/unity_skip.py finds
# such files when CMake configures and they compile alone (ZALVO_UNITY_SKIP); one it
# misses shows as a redefinition or an ambiguous call: rename the helper.
option(ZALVO_TEST_UNITY "Compile the files of a test folder in batches (unity build)" ON)
set(ZALVO_UNITY_BATCH 8 CACHE STRING "Files per unity batch, of test folders and libraries")
set(ZALVO_UNITY_SKIP "")
if(ZALVO_TEST_UNITY)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/checks/unity_skip.py
                            ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE skip RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0)
      string(REPLACE "\n" ";" ZALVO_UNITY_SKIP "${skip}")
    else()
      set(ZALVO_TEST_UNITY OFF)
    endif()
  else()
    set(ZALVO_TEST_UNITY OFF)
  endif()
endif()
function(zalvo_test_unity target)
  if(NOT ZALVO_TEST_UNITY)
    return()
  endif()
  zalvo_unity_batches(${target} "${ZALVO_UNITY_SKIP}")
endfunction()

# zalvo_unity_batches(<target> <skip>): the target's sources in batches of
# ZALVO_UNITY_BATCH, each batch one translation unit; the files listed in <skip>
# (relative to the source root), generated ones and ones outside the tree compile alone.
function(zalvo_unity_batches target skip)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(bdir ${target} BINARY_DIR)
  set(batched)
  set(alone)
  foreach(src IN LISTS srcs)
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${dir})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${abs} generated)
    if(rel IN_LIST skip OR rel MATCHES "^\\.\\./" OR generated OR NOT rel MATCHES "\\.cpp$")
      list(APPEND alone ${abs})
    else()
      list(APPEND batched ${rel})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  # The batches include the files by their path from the source root (not an absolute
  # one), so that ccache finds one worktree's batches in another's.
  set(sources ${alone})
  set(content "")
  set(n 0)
  set(i 0)
  foreach(rel IN LISTS batched)
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR i "${i} + 1")
    if(i EQUAL ZALVO_UNITY_BATCH)
      file(CONFIGURE OUTPUT ${bdir}/${target}_batch${n}.cpp CONTENT "${content}" @ONLY)
      list(APPEND sources ${bdir}/${target}_batch${n}.cpp)
      math(EXPR n "${n} + 1")
      set(content "")
      set(i 0)
    endif()
  endforeach()
  if(i EQUAL 1)
    # The last file alone is not a batch: a test folder's joins the files that compile
    # alone in other folders (zalvo_test_pool).
    list(GET batched -1 rel)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/${rel})
  elseif(i GREATER 0)
    file(CONFIGURE OUTPUT ${bdir}/${target}_batch${n}.cpp CONTENT "${content}" @ONLY)
    list(APPEND sources ${bdir}/${target}_batch${n}.cpp)
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${sources})
  # A type in an anonymous namespace is fine in its own file; GCC warns about it only
  # because the batch includes the file.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# The libraries compile in batches as the test folders do (ZALVO_UNITY_BATCH files a
# translation unit): their files include much the same Qt, POCO and project headers, so
# a cold build parses those a fraction as often. zalvo_library() and zalvo_folder()
# list their libraries with zalvo_unity_library(); zalvo_unity_libraries(), called once
# after the last library folder, checks every library's files with
# tools/checks/unity_skip.py --manifest and batches them. Editing one file recompiles
# its batch: -DZALVO_LIBRARY_UNITY=OFF builds file by file.
option(ZALVO_LIBRARY_UNITY "Compile the files of a library in batches (unity build)" ON)
function(zalvo_unity_library target)
  set_property(GLOBAL APPEND PROPERTY ZALVO_UNITY_LIBRARIES ${target})
endfunction()
function(zalvo_unity_libraries)
  if(NOT ZALVO_LIBRARY_UNITY)
    return()
  endif()
  # Found once at the top already unless the test batches are off (each search runs the
  # interpreter several times).
  if(NOT Python3_Interpreter_FOUND)
    find_package(Python3 COMPONENTS Interpreter)
  endif()
  if(NOT Python3_Interpreter_FOUND)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY ZALVO_UNITY_LIBRARIES)
  set(manifest "")
  foreach(target IN LISTS targets)
    get_target_property(srcs ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(src IN LISTS srcs)
      get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${dir})
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
      string(APPEND manifest "${target}\t${rel}\n")
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/unity_libraries.txt CONTENT "${manifest}" @ONLY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/tools/checks/unity_skip.py)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/checks/unity_skip.py
                          ${PROJECT_SOURCE_DIR} --manifest ${PROJECT_BINARY_DIR}/unity_libraries.txt
                  OUTPUT_VARIABLE skip RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    return()
  endif()
  string(REPLACE "\n" ";" skip "${skip}")
  foreach(target IN LISTS targets)
    zalvo_unity_batches(${target} "${skip}")
  endforeach()
endfunction()

# zalvo_test_programs(): the test programs zalvo_test() collected, each registered with
# CTest test by test. Call once, after every test folder.
function(zalvo_test_programs)
  get_property(programs GLOBAL PROPERTY ZALVO_TEST_PROGRAMS)
  foreach(program IN LISTS programs)
    get_property(main GLOBAL PROPERTY ZALVO_TEST_PROGRAM_${program}_MAIN)
    get_property(labels GLOBAL PROPERTY ZALVO_TEST_PROGRAM_${program}_LABELS)
    get_property(parts GLOBAL PROPERTY ZALVO_TEST_PROGRAM_${program}_PARTS)
    # A source that several folders add (a shared support file) is built once.
    set(seen)
    foreach(part IN LISTS parts)
      get_target_property(part_srcs ${part} SOURCES)
      get_target_property(part_dir ${part} SOURCE_DIR)
      set(kept)
      foreach(src IN LISTS part_srcs)
        get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${part_dir})
        if(abs IN_LIST seen)
          continue()
        endif()
        list(APPEND seen ${abs})
        list(APPEND kept ${abs})
      endforeach()
      set_property(TARGET ${part} PROPERTY SOURCES ${kept})
      zalvo_test_unity(${part})
    endforeach()
    zalvo_test_pool(${program} parts)
    add_executable(${program} ${PROJECT_SOURCE_DIR}/tests/support/Empty.cpp)
    target_link_libraries(${program} PRIVATE ${parts} ${main} GTest::gtest GTest::gmock)
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    zalvo_use_test_launcher(${program})
    zalvo_web_label(labels ${main})
    # NO_PRETTY_VALUES: as above, the case names the generators give.
    gtest_discover_tests(${program} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES
      PROPERTIES LABELS "${labels}" ${ZALVO_TEST_LIMIT_PROPERTIES})
  endforeach()
endfunction()

# zalvo_test_pool(<program> <parts variable>): the test files of a program that would
# still compile alone (the only file of their folder, one that clashes with a neighbour,
# the last of a folder's batches) go into batches across its folders, which parse the
# shared headers once for many folders. tools/checks/unity_skip.py --pool makes the
# batches: no names that clash, no macro defined two ways. The first folder of a batch
# compiles it, with the definitions, include folders, libraries and dependencies of every
# folder in it; a folder left with no file of its own is not linked or built.
function(zalvo_test_pool program parts_var)
  if(NOT ZALVO_TEST_UNITY)
    return()
  endif()
  set(parts ${${parts_var}})
  set(manifest "")
  set(count 0)
  foreach(part IN LISTS parts)
    get_target_property(srcs ${part} SOURCES)
    get_target_property(defs ${part} COMPILE_DEFINITIONS)
    if(NOT defs)
      set(defs "")
    endif()
    list(JOIN defs "|" defs)
    foreach(src IN LISTS srcs)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${src} generated)
      if(generated OR rel MATCHES "^\\.\\./" OR NOT rel MATCHES "\\.cpp$"
         OR rel STREQUAL "tests/support/Empty.cpp")
        continue()
      endif()
      string(APPEND manifest "${program}\t${part}\t${rel}\t${defs}\n")
      math(EXPR count "${count} + 1")
    endforeach()
  endforeach()
  if(count LESS 2)
    return()
  endif()
  set(dir ${PROJECT_BINARY_DIR}/tests/pool)
  file(WRITE ${dir}/${program}.txt "${manifest}")
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/checks/unity_skip.py
                          ${PROJECT_SOURCE_DIR} --pool ${dir}/${program}.txt ${ZALVO_UNITY_BATCH}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR out STREQUAL "")
    return()
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  set(batches)
  set(members)
  foreach(line IN LISTS lines)
    string(REPLACE "\t" ";" fields "${line}")
    list(GET fields 0 n)
    list(GET fields 1 part)
    list(GET fields 2 rel)
    if(NOT n IN_LIST batches)
      list(APPEND batches ${n})
      set(host_${n} ${part})
      set(content_${n} "")
      list(APPEND hosted_${part} ${dir}/${program}_pool${n}.cpp)
    endif()
    string(APPEND content_${n} "#include \"${rel}\"\n")
    list(APPEND members ${part})
    list(APPEND moved_${part} ${PROJECT_SOURCE_DIR}/${rel})
    set(host ${host_${n}})
    if(NOT part STREQUAL host)
      foreach(prop COMPILE_DEFINITIONS INCLUDE_DIRECTORIES)
        get_target_property(values ${part} ${prop})
        if(values)
          set_property(TARGET ${host} APPEND PROPERTY ${prop} ${values})
        endif()
      endforeach()
      get_target_property(libs ${part} LINK_LIBRARIES)
      if(libs)
        target_link_libraries(${host} PRIVATE ${libs})
      endif()
      get_target_property(deps ${part} MANUALLY_ADDED_DEPENDENCIES)
      if(deps)
        add_dependencies(${host} ${deps})
      endif()
    endif()
  endforeach()
  foreach(n IN LISTS batches)
    file(CONFIGURE OUTPUT ${dir}/${program}_pool${n}.cpp CONTENT "${content_${n}}" @ONLY)
  endforeach()
  list(REMOVE_DUPLICATES members)
  foreach(part IN LISTS members)
    get_target_property(srcs ${part} SOURCES)
    list(REMOVE_ITEM srcs ${moved_${part}})
    list(APPEND srcs ${hosted_${part}})
    if(srcs)
      set_property(TARGET ${part} PROPERTY SOURCES ${srcs})
      if(hosted_${part})
        target_compile_options(${part} PRIVATE -Wno-subobject-linkage)
      endif()
    else()
      # Every file of the folder is in other folders' batches: it keeps one as its source
      # (a target needs one) but is neither built nor linked.
      list(GET moved_${part} 0 src)
      set_property(TARGET ${part} PROPERTY SOURCES ${src})
      set_property(TARGET ${part} PROPERTY EXCLUDE_FROM_ALL TRUE)
      list(REMOVE_ITEM parts ${part})
    endif()
  endforeach()
  set(${parts_var} ${parts} PARENT_SCOPE)
endfunction()

# zalvo_folder(<prefix> [DEPS ...]): every subfolder becomes the library
# <prefix>_<subfolder>, built from the subfolder's own CMakeLists.txt when it has one,
# else from all its sources with DEPS. <prefix> is an umbrella linking all of them.
# Tests should link the sub-libraries they need, so one half-written subfolder does
# not stop the others from building.
function(zalvo_folder prefix)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  set(parts)
  foreach(child IN LISTS children)
    set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${child})
    if(NOT IS_DIRECTORY ${dir})
      continue()
    endif()
    if(EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${child})
    else()
      file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
      if(NOT srcs)
        continue()
      endif()
      add_library(${prefix}_${child} STATIC ${srcs})
      target_include_directories(${prefix}_${child} PUBLIC ${PROJECT_SOURCE_DIR})
      target_link_libraries(${prefix}_${child} PUBLIC ${ARG_DEPS})
      zalvo_warnings(${prefix}_${child})
      zalvo_unity_library(${prefix}_${child})
    endif()
    if(TARGET ${prefix}_${child})
      list(APPEND parts ${prefix}_${child})
    endif()
  endforeach()
  add_library(${prefix} INTERFACE)
  target_include_directories(${prefix} INTERFACE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${prefix} INTERFACE ${parts} ${ARG_DEPS})
endfunction()
