# halvo_gtest(NAME SOURCES... LIBS ...): a GoogleTest binary registered with ctest.
function(halvo_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT HALVO_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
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

# halvo_windows_syntax_check(NAME <name> FILES <file...> [INCLUDES <dir...>] [DEFINES <def...>]):
# a ctest <name>_mingw_syntax that compiles each Windows-only file with the mingw-w64 cross compiler
# (syntax and warnings only), so code behind _WIN32 is checked on Linux too. Without the cross
# compiler the test is still registered and fails, saying what to install.
find_program(HALVO_MINGW_CXX x86_64-w64-mingw32-g++)
function(halvo_windows_syntax_check)
  cmake_parse_arguments(ARG "" "NAME" "FILES;INCLUDES;DEFINES" ${ARGN})
  if(NOT HALVO_BUILD_TESTS)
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
endfunction()
