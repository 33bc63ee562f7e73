# A unity build compiles a program's sources in batches, each batch one file that includes them: the
# headers every file shares are parsed, and their inline functions compiled, once per batch instead of
# once per file; half the time of a Release build, a third of a sanitizer build. The batches are the same
# in every build (the sources in sorted order), so the Release build run.sh makes compiles what CI
# compiled. A file that lacks an include of its own may compile in a batch: a build without batches (a
# developer's, by default) shows it, and in CI the ThreadSanitizer build compiles the player's libraries
# and tests file by file. The batches include the sources by paths relative to the batch, so that the
# compiler cache serves a clone in another folder as well.
set(ZANTORO_UNITY OFF CACHE STRING
  "Compile in batches of files: OFF, TESTS (the test programs) or ON (the libraries and programs too)")
set(ZANTORO_UNITY_BATCH_SIZE 8 CACHE STRING "Files per batch of a unity build")

# Sets out_var to the sources target compiles: the batches of srcs, or srcs as they are without a unity
# build of its kind (LIB or TESTS). The files named in apart (their names clash with a neighbour's)
# compile on their own.
function(zantoro_unity_sources out_var target kind srcs apart)
  if(NOT ZANTORO_UNITY OR (kind STREQUAL "LIB" AND ZANTORO_UNITY STREQUAL "TESTS"))
    set(${out_var} ${srcs} PARENT_SCOPE)
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
  set(result "")
  if(CMAKE_AUTOMOC)
    # Qt's moc finds the classes it compiles in the headers of the target's sources; a batch has no header
    # of its own, so the headers are named.
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(APPEND result ${headers})
  endif()
  set(batches "")
  set(batch "")
  set(count 0)
  foreach(src ${srcs})
    get_filename_component(name ${src} NAME)
    if(name IN_LIST apart)
      list(APPEND result ${src})
      continue()
    endif()
    file(RELATIVE_PATH rel ${dir} ${src})
    string(APPEND batch "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL ZANTORO_UNITY_BATCH_SIZE)
      list(APPEND batches "${batch}")
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    list(APPEND batches "${batch}")
  endif()
  set(index 0)
  foreach(batch IN LISTS batches)
    # Written only when it changes, so that a new configure rebuilds nothing.
    file(CONFIGURE OUTPUT ${dir}/batch_${index}.cpp CONTENT "${batch}" @ONLY)
    list(APPEND result ${dir}/batch_${index}.cpp)
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# The standard library's and the JSON library's headers are nearly all that a source of the program
# parses (a view-model source: 145,000 of their lines against 6,000 of its own). A library compiled file
# by file parses them once, into a precompiled header that all its sources take; the Qt layers add Qt's
# most used headers. A source that leaves out one of these includes still builds with the header;
# ZANTORO_PCH=OFF shows it.
option(ZANTORO_PCH "Precompile the headers that every library's sources share" ON)
set(ZANTORO_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstring> <deque> <filesystem> <functional>
  <future> <limits> <map> <memory> <mutex> <optional> <set> <string> <string_view> <system_error>
  <unordered_map> <utility> <vector> <nlohmann/json.hpp>)
set(ZANTORO_QT_PCH_HEADERS
  <QApplication> <QEvent> <QHBoxLayout> <QObject> <QPainter> <QPointer> <QString> <QVBoxLayout> <QWidget>)

# Gives target the shared precompiled header, with the headers named after it. A library compiled in
# batches parses its headers once per batch already: there the header would cost more than it saves.
if(ZANTORO_PCH AND (NOT ZANTORO_UNITY OR ZANTORO_UNITY STREQUAL "TESTS"))
  set(ZANTORO_LIBRARY_PCH ON)
else()
  set(ZANTORO_LIBRARY_PCH OFF)
endif()
function(zantoro_precompile target)
  if(ZANTORO_PCH)
    target_precompile_headers(${target} PRIVATE ${ZANTORO_PCH_HEADERS} ${ARGN})
  endif()
endfunction()

# One static library per layer, from every .cpp below the layer's folder. APART names files that a unity
# build compiles on their own; PCH names headers the layer precompiles besides the shared ones.
function(zantoro_layer name)
  cmake_parse_arguments(L "" "" "DEPS;APART;PCH" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    zantoro_unity_sources(srcs zantoro_${name} LIB "${srcs}" "${L_APART}")
    add_library(zantoro_${name} STATIC ${srcs})
    target_include_directories(zantoro_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(zantoro_${name} PUBLIC ${L_DEPS})
    if(ZANTORO_LIBRARY_PCH)
      zantoro_precompile(zantoro_${name} ${L_PCH})
    endif()
  else()
    add_library(zantoro_${name} INTERFACE)
    target_include_directories(zantoro_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(zantoro_${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# Defines the path zantoro::test::build_paths::name (tests/build_paths.h) as value (generator expressions
# allowed) in target, in a file of its own that the build generates.
function(zantoro_test_path target name value)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths/${name}.cpp)
  file(GENERATE OUTPUT ${file} CONTENT
    "#include \"build_paths.h\"\n\nconst char* const zantoro::test::build_paths::${name} = \"${value}\";\n")
  target_sources(${target} PRIVATE ${file})
  # One line of its own: the tests' precompiled header would take longer to load than it compiles.
  set_source_files_properties(${file} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# CTest runs each test of a program in a process of its own by default. A sanitizer build's process takes
# a third of a second or more to start and end (the sanitizers map and register the whole program, the
# leak check scans it at exit): over half of CI's test stage. With ZANTORO_TEST_SHARD_FILES=N a program
# runs instead in Google Test's shards, a process for every N of its test files, each running its share
# of the tests one after another; a failure names its test, and --gtest_filter runs any test alone. Each
# shard writes its results to test-results/ in the build folder (the test script counts them).
set(ZANTORO_TEST_SHARD_FILES 0 CACHE STRING "Test files per CTest shard of a test program (0: a CTest test per test)")

# One test program per layer from its *_test.cpp files; files named *_ffmpeg_test.cpp need the
# ffmpeg tools and go into a second program labelled "ffmpeg". APART names files that a unity build
# compiles on their own.
include(GoogleTest)
function(zantoro_layer_tests layer)
  cmake_parse_arguments(L "" "" "LIBS;ENV;APART" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  set(plain "")
  set(tool "")
  foreach(f ${all})
    if(f MATCHES "_ffmpeg_test\\.cpp$")
      list(APPEND tool ${f})
    else()
      list(APPEND plain ${f})
    endif()
  endforeach()
  set(env
    "ZANTORO_TEST_RESOURCES=${ZANTORO_RESOURCE_DIR}"
    "ZANTORO_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    ${L_ENV})
  foreach(kind plain tool)
    if(NOT ${kind})
      continue()
    endif()
    if(kind STREQUAL "tool")
      set(target zantoro_${layer}_ffmpeg_tests)
      set(labels "${layer};ffmpeg")
    else()
      set(target zantoro_${layer}_tests)
      set(labels "${layer}")
    endif()
    set(sources ${${kind}} ${support})
    zantoro_unity_sources(sources ${target} TESTS "${sources}" "${L_APART}")
    add_executable(${target} ${sources})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PRIVATE ${L_LIBS} zantoro_test_main GTest::gmock GTest::gtest Threads::Threads)
    zantoro_test_path(${target} testResources "${ZANTORO_RESOURCE_DIR}")
    zantoro_test_path(${target} sourceDir "${PROJECT_SOURCE_DIR}")
    add_dependencies(${target} zantoro_resources)
    target_compile_options(${target} PRIVATE -fPIC)
    target_precompile_headers(${target} REUSE_FROM zantoro_test_pch)
    if(ZANTORO_TEST_SHARD_FILES GREATER 0)
      list(LENGTH ${kind} files)
      math(EXPR shards "(${files} + ${ZANTORO_TEST_SHARD_FILES} - 1) / ${ZANTORO_TEST_SHARD_FILES}")
      math(EXPR last "${shards} - 1")
      foreach(index RANGE ${last})
        set(name ${target}.shard${index})
        add_test(NAME ${name} COMMAND ${target})
        set_tests_properties(${name} PROPERTIES LABELS "${labels}" ENVIRONMENT
          "${env};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index};GTEST_OUTPUT=xml:${CMAKE_BINARY_DIR}/test-results/${name}.xml")
      endforeach()
    else()
      gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "${labels}" ENVIRONMENT "${env}")
    endif()
  endforeach()
endfunction()
