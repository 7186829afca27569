# halvo_test_code(TARGET...): the targets are test code (test binaries, fixtures, test helpers), compiled
# without optimization and with line tables only. The code under test keeps the build's own flags; the
# tests' sources, heavy with GoogleTest's and Qt Test's templates, would otherwise take most of the
# build's time being optimized for runs of a few milliseconds.
set(HALVO_TEST_COMPILE_OPTIONS -O0 -g1 CACHE STRING "Compile options of the test code (not of the code under test)")
function(halvo_test_code)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE ${HALVO_TEST_COMPILE_OPTIONS})
  endforeach()
endfunction()

# halvo_test_cost(SECONDS TEST...): the tests take about that long on two cores. ctest starts the
# costliest first, so that a long test does not begin last and hold up the end of the suite; on a
# fresh build it has no times of its own yet. Call it in the folder that adds the tests.
function(halvo_test_cost seconds)
  foreach(test IN LISTS ARGN)
    if(TEST ${test})
      set_tests_properties(${test} PROPERTIES COST ${seconds})
    endif()
  endforeach()
endfunction()

# halvo_gtest(NAME SOURCES... LIBS ...): a GoogleTest binary registered with ctest.
function(halvo_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT HALVO_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  halvo_test_code(${name})
  add_test(NAME ${name} COMMAND ${name})
endfunction()

# halvo_qtest(NAME SOURCES... LIBS ...): a Qt Test binary run on the offscreen platform.
function(halvo_qtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT HALVO_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test)
  halvo_test_code(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# halvo_check_exports(LIBTARGET EXPECTED_FILE): a test that the shared library's dynamic symbol
# table defines exactly the symbols listed (one per line) and nothing else.
function(halvo_check_exports target expected)
  if(NOT HALVO_BUILD_TESTS)
    return()
  endif()
  add_test(NAME ${target}_exports
    COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${target}> -DEXPECTED=${expected}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckExports.cmake)
endfunction()

# halvo_bounded_file(TARGET): compiles the one bounded file reader (common/) into the target, so that
# every library reading files from outside carries its own hidden copy and links no other library.
# The folder stays on the target's own include path: a target that calls a copy it links names it itself.
function(halvo_bounded_file target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/common/bounded_file.h
                                   ${PROJECT_SOURCE_DIR}/common/bounded_file_posix.cpp
                                   ${PROJECT_SOURCE_DIR}/common/bounded_file_win32.cpp
                                   ${PROJECT_SOURCE_DIR}/common/owned_file.h
                                   ${PROJECT_SOURCE_DIR}/common/owned_file_posix.cpp
                                   ${PROJECT_SOURCE_DIR}/common/owned_file_win32.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/common)
endfunction()

# halvo_fuzz_target(NAME SOURCE src LIBS ... [INCLUDES dir...] [CORPUS dir]): with HALVO_FUZZ a
# libFuzzer target NAME; otherwise, when there is a corpus, NAME_replay, the same entry point driven by
# common/fuzz_replay.cpp. Either way the corpus replays once as the test NAME_corpus. INCLUDES are the
# target's own include folders, for the private headers of the modules it drives.
function(halvo_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE;CORPUS" "LIBS;INCLUDES" ${ARGN})
  set(has_corpus FALSE)
  if(ARG_CORPUS AND IS_DIRECTORY ${ARG_CORPUS})
    set(has_corpus TRUE)
  endif()
  if(HALVO_FUZZ)
    add_executable(${name} ${ARG_SOURCE})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(exe ${name})
    set(runner ${name} -runs=0)
  elseif(has_corpus)
    set(exe ${name}_replay)
    add_executable(${exe} ${ARG_SOURCE} ${PROJECT_SOURCE_DIR}/common/fuzz_replay.cpp)
    halvo_test_code(${exe})
    set(runner ${exe})
  else()
    return()
  endif()
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS})
  target_include_directories(${exe} PRIVATE ${ARG_INCLUDES})
  if(HALVO_BUILD_TESTS AND has_corpus)
    add_test(NAME ${name}_corpus COMMAND ${runner} ${ARG_CORPUS})
    set_tests_properties(${name}_corpus PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

# halvo_fuzz_dir(PREFIX LIBS ... [INCLUDES dir...]): every fuzz_<name>.cpp in the calling directory is
# the target PREFIX_fuzz_<name> (see halvo_fuzz_target), with its corpus in corpus/<name>.
function(halvo_fuzz_dir prefix)
  cmake_parse_arguments(ARG "" "" "LIBS;INCLUDES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_*.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    string(REGEX REPLACE "^fuzz_" "" corpus ${name})
    halvo_fuzz_target(${prefix}_${name} SOURCE ${src} LIBS ${ARG_LIBS} INCLUDES ${ARG_INCLUDES}
                      CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${corpus})
  endforeach()
endfunction()

# halvo_windows_syntax_check(NAME <name> FILES <file...> [INCLUDES <dir...>] [DEFINES <def...>]):
# a ctest <name>_mingw_syntax that compiles each Windows-only file with the mingw-w64 cross compiler
# (syntax and warnings only), so code behind _WIN32 is checked on Linux too. Without the cross
# compiler the test is still registered and fails, saying what to install.
find_program(HALVO_MINGW_CXX x86_64-w64-mingw32-g++)
function(halvo_windows_syntax_check)
  cmake_parse_arguments(ARG "" "NAME" "FILES;INCLUDES;DEFINES" ${ARGN})
  # A syntax check runs no code, so the sanitizer build has nothing to add to the normal build's.
  if(NOT HALVO_BUILD_TESTS OR HALVO_SANITIZE)
    return()
  endif()
  if(NOT ARG_NAME OR NOT ARG_FILES)
    message(FATAL_ERROR "halvo_windows_syntax_check needs NAME and FILES")
  endif()
  set(files "")
  foreach(f IN LISTS ARG_FILES)
    get_filename_component(abs "${f}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND files "${abs}")
  endforeach()
  set(flags -std=c++17 -fsyntax-only -Wall -Wextra -Werror -D_WIN32_WINNT=0x0601)
  foreach(dir IN LISTS ARG_INCLUDES)
    get_filename_component(abs "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND flags "-I${abs}")
  endforeach()
  foreach(def IN LISTS ARG_DEFINES)
    list(APPEND flags "-D${def}")
  endforeach()
  if(HALVO_MINGW_CXX)
    set(compiler "${HALVO_MINGW_CXX}")
  else()
    set(compiler "")
  endif()
  string(REPLACE ";" "|" flags_arg "${flags}")
  string(REPLACE ";" "|" files_arg "${files}")
  add_test(NAME ${ARG_NAME}_mingw_syntax
    COMMAND ${CMAKE_COMMAND} "-DCOMPILER=${compiler}" "-DFLAGS=${flags_arg}" "-DFILES=${files_arg}"
            -P ${PROJECT_SOURCE_DIR}/cmake/WindowsSyntaxCheck.cmake)
  set_tests_properties(${ARG_NAME}_mingw_syntax PROPERTIES COST 10)
endfunction()
