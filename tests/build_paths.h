#pragma once

// Where this build keeps what the tests read and start. A file the build generates per test program defines
// them (zantoro_test_path in cmake/Zantoro.cmake) rather than every compile's command line, so that the tests
// compile alike in every clone of the tree and a clone in another folder takes them from the compiler cache.
// Every test file sees this header through the tests' precompiled header.
namespace zantoro::test::build_paths {
extern const char* const testResources;       // the build's copy of resources/
extern const char* const sourceDir;           // the source tree
extern const char* const program;             // the studio program (app tests)
extern const char* const childProcessParent;  // the process a child-death test kills (audio tests)
extern const char* const e2eStudio;           // the studio an end-to-end scenario starts
}  // namespace zantoro::test::build_paths

#define ZANTORO_TEST_RESOURCES (::zantoro::test::build_paths::testResources)
#define ZANTORO_SOURCE_DIR (::zantoro::test::build_paths::sourceDir)
#define ZANTORO_PROGRAM (::zantoro::test::build_paths::program)
#define ZANTORO_CHILD_PROCESS_PARENT (::zantoro::test::build_paths::childProcessParent)
#define ZANTORO_E2E_STUDIO (::zantoro::test::build_paths::e2eStudio)
