# One static library per layer, from every .cpp below the layer's folder.
function(zantoro_layer name)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(zantoro_${name} STATIC ${srcs})
    target_include_directories(zantoro_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(zantoro_${name} PUBLIC ${L_DEPS})
  else()
    add_library(zantoro_${name} INTERFACE)
    target_include_directories(zantoro_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(zantoro_${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# One test program per layer from its *_test.cpp files; files named *_ffmpeg_test.cpp need the
# ffmpeg tools and go into a second program labelled "ffmpeg".
include(GoogleTest)
function(zantoro_layer_tests layer)
  cmake_parse_arguments(L "" "" "LIBS;ENV" ${ARGN})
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
    add_executable(${target} ${${kind}} ${support})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PRIVATE ${L_LIBS} zantoro_test_main GTest::gmock GTest::gtest Threads::Threads)
    target_compile_definitions(${target} PRIVATE
      ZANTORO_TEST_RESOURCES="${ZANTORO_RESOURCE_DIR}"
      ZANTORO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_dependencies(${target} zantoro_resources)
    target_compile_options(${target} PRIVATE -fPIC)
    target_precompile_headers(${target} REUSE_FROM zantoro_test_pch)
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${labels}" ENVIRONMENT "${env}")
  endforeach()
endfunction()
