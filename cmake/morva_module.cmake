# One static library per engine package folder, so that a package builds and
# tests with only the packages it depends on.
#
#   morva_module(core/detect DEPS morva_core)
#   morva_module(core/formats/sheets SUBDIRS csv xls DEPS ...)
#   morva_module(jobs/restore DEPS ... TEST_DEPS morva_jobs_pipeline)
#
# builds engine/morva/core/detect/*.cpp into the library `morva_core_detect`, and
# engine/tests/core/detect/*.cpp into the test program `test_core_detect`. A
# package's SUBDIRS are folders of its own parts (one format each): their sources
# and tests join the package's library and test program. TEST_DEPS link into
# the test program only.

set_property(GLOBAL PROPERTY MORVA_MODULES "")

# The .cpp files of the given folders below `root`.
function(morva_glob out root folders)
  set(found "")
  foreach(folder IN LISTS folders)
    file(GLOB files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${root}/${folder}/*.cpp)
    list(APPEND found ${files})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(morva_module path)
  cmake_parse_arguments(ARG "" "" "DEPS;SUBDIRS;TEST_DEPS" ${ARGN})
  string(REPLACE "/" "_" suffix "${path}")
  set(name "morva_${suffix}")
  set(folders ${path})
  foreach(sub IN LISTS ARG_SUBDIRS)
    list(APPEND folders ${path}/${sub})
  endforeach()
  set_property(GLOBAL PROPERTY MORVA_FOLDERS_${suffix} "${folders}")
  set_property(GLOBAL PROPERTY MORVA_TEST_DEPS_${suffix} "${ARG_TEST_DEPS}")
  morva_glob(sources engine/morva "${folders}")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_compile_options(${name} PRIVATE ${MORVA_WARNINGS} ${MORVA_FUZZ_FLAGS})
    target_link_libraries(${name} PUBLIC morva_deps ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE morva_deps ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY MORVA_MODULES "${path}")
  set(MORVA_ALL_MODULES ${MORVA_ALL_MODULES} ${name} PARENT_SCOPE)
endfunction()

# The test programs themselves build at -O1 in the Release tree: the code
# under test (the engine libraries, where every fake is computed) keeps the
# release compiler's -O3, and the tests only drive it and compare, so optimising
# them harder would cost most of the tree's compile time for nothing.
set(MORVA_TEST_WARNINGS ${MORVA_WARNINGS} $<$<CONFIG:Release>:-O1>)
# In the sanitizer tree the instrumented test programs are most of the build;
# unoptimised they compile in half the time, and what they test (the engine
# libraries) stays at -O1 and fully checked.
if(MORVA_SANITIZE)
  list(APPEND MORVA_TEST_WARNINGS -O0)
endif()
# g++ 12 reports std::string copies in the test programs as out-of-bounds
# accesses (the family of GCC bug 105329): false positives.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND MORVA_TEST_WARNINGS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()

# A test program per module that has tests; each is one CTest entry.
#
# Test programs build as unity batches: the files of a batch share one
# compilation, so the test framework, the JSON library and the HTTP client are
# parsed and generated once per batch instead of once per file, which cuts the
# tests' compile time about in half (more for the API tests). So that the files
# of a batch cannot clash, the rule for a test file (`*_test.cpp`) is that its
# own names, its tests among them, sit in `namespace MORVA_TEST_FILE`: the
# batch defines that name anew, unique in the program, for each file it
# includes. Other sources below engine/tests (a program's own main) build on
# their own.
#
# The batches are written here rather than by CMake's unity builds, because
# their text must not depend on the checkout's folder: ccache reads paths below
# the checkout on a compile command as relative ones, but not a path written
# into a source. So a batch includes its files by paths relative to itself,
# and a fresh clone elsewhere (as CI makes) takes the test objects from the
# compiler cache. For the same reason the tests find the checkout at run time
# (tests/support/files.hpp), through the link <build>/morva-source, and build
# without a precompiled header: the header embeds the folder it was built in,
# so the objects compiled on it would only match a tree whose header came from
# the same compilation.
set(MORVA_TEST_BATCH 8)

# The sources of the test program test_<suffix> from its files `tests`: the
# unity batches, written into <build>/unity, and the files that build alone.
function(morva_test_sources out suffix tests)
  set(sources "")
  set(batches "")
  set(batch "")
  set(count 0)
  set(unique 0)
  foreach(test IN LISTS tests)
    if(NOT test MATCHES "_test\\.cpp$")
      list(APPEND sources ${test})
      continue()
    endif()
    file(RELATIVE_PATH include ${CMAKE_BINARY_DIR}/unity ${test})
    string(APPEND batch "#undef MORVA_TEST_FILE\n#define MORVA_TEST_FILE morva_test_file_${unique}\n"
                        "#include \"${include}\"\n")
    math(EXPR unique "${unique} + 1")
    math(EXPR count "${count} + 1")
    if(count EQUAL MORVA_TEST_BATCH)
      list(APPEND batches "${batch}")
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  if(batch)
    list(APPEND batches "${batch}")
  endif()
  set(index 0)
  foreach(batch IN LISTS batches)
    set(file ${CMAKE_BINARY_DIR}/unity/test_${suffix}_${index}.cpp)
    # Written only when its text changes, so a reconfigure rebuilds nothing.
    file(CONFIGURE OUTPUT ${file}
         CONTENT "// A unity batch of test_${suffix}, written by cmake/morva_module.cmake.\n${batch}")
    list(APPEND sources ${file})
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# The programs that run longest (from half a minute to minutes under the
# sanitizers), each as "<program suffix>:<entries>": the program runs as that
# many CTest entries, each a shard of its tests, so that they run side by
# side. Their entries are started first: a fresh tree has no timings of
# earlier runs, and CTest would otherwise start entries in the order they are
# declared, so that a long one started last would hold the run up alone.
set(MORVA_LONG_TESTS api:6 core_formats_sheets_validate:2 core_restore:2 jobs_restore:2
                     core_formats_sheets_xlsx_writer:2 core_formats_sheets_xlsx:1
                     core_formats_sheets:1 base:1 storage:1)
# Programs that run a second time under the parallel test switch, every big
# part then handled by a pool of processes, however small.
set(MORVA_PARALLEL_TESTS core_formats_sheets_validate)
# Tests that pick the road of every check themselves, each road in turn, so
# that the switch changes nothing they judge: the second run leaves them out.
# Each is "<program suffix>:<test pattern>".
set(MORVA_PARALLEL_SKIPS core_formats_sheets_validate:PoolRoadTest.*)
# Tests that push hundreds of megabytes through a real engine run alone, as
# "<program>_serial" labelled `alone`, with nothing beside them: beside the
# whole suite their uploads have lost their connection. `make test` runs them
# once every other step has ended. Each is "<program suffix>:<test name>".
set(MORVA_SERIAL_TESTS api:RestoreRoutes.AnUploadMayReachTheLimitButNotPassIt)

# The CTest entries of one test program: `name` alone, or with more than one
# shard `name_1` ... `name_<shards>`, each with `env`. A LONG program's
# entries are started before the others.
function(morva_add_test_entries name shards env)
  cmake_parse_arguments(PARSE_ARGV 3 arg "LONG" "PROGRAM" "")
  if(NOT arg_PROGRAM)
    set(arg_PROGRAM test_${name})
  endif()
  set(cost 0)
  if(arg_LONG)
    set(cost 1000)
  endif()
  if(shards EQUAL 1)
    add_test(NAME ${name} COMMAND ${arg_PROGRAM})
    set_tests_properties(${name} PROPERTIES COST ${cost})
    if(env)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
    endif()
    return()
  endif()
  foreach(shard RANGE 1 ${shards})
    math(EXPR index "${shard} - 1")
    set(shard_env GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${index} ${env})
    add_test(NAME ${name}_${shard} COMMAND ${arg_PROGRAM})
    set_tests_properties(${name}_${shard} PROPERTIES COST ${cost} ENVIRONMENT "${shard_env}")
  endforeach()
endfunction()

function(morva_add_tests)
  get_property(paths GLOBAL PROPERTY MORVA_MODULES)
  foreach(path IN LISTS paths)
    string(REPLACE "/" "_" suffix "${path}")
    get_property(folders GLOBAL PROPERTY MORVA_FOLDERS_${suffix})
    morva_glob(tests engine/tests "${folders}")
    if(NOT tests)
      continue()
    endif()
    morva_test_sources(sources ${suffix} "${tests}")
    add_executable(test_${suffix} ${sources})
    target_compile_options(test_${suffix} PRIVATE ${MORVA_TEST_WARNINGS})
    get_property(test_deps GLOBAL PROPERTY MORVA_TEST_DEPS_${suffix})
    target_link_libraries(test_${suffix} PRIVATE morva_${suffix} ${test_deps} GTest::gtest_main
                                                 GTest::gmock)
    add_dependencies(test_${suffix} morva_data)
    set(serial "")
    foreach(entry IN LISTS MORVA_SERIAL_TESTS)
      if(entry MATCHES "^${suffix}:(.+)$")
        list(APPEND serial ${CMAKE_MATCH_1})
      endif()
    endforeach()
    set(filter "")
    if(serial)
      list(JOIN serial ":" names)
      set(filter "GTEST_FILTER=-${names}")
      add_test(NAME ${suffix}_serial COMMAND test_${suffix})
      set_tests_properties(${suffix}_serial PROPERTIES RUN_SERIAL TRUE LABELS alone
                           ENVIRONMENT "GTEST_FILTER=${names}")
    endif()
    set(parallel_filter "")
    set(skips ${serial})
    foreach(entry IN LISTS MORVA_PARALLEL_SKIPS)
      if(entry MATCHES "^${suffix}:(.+)$")
        list(APPEND skips ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(skips)
      list(JOIN skips ":" names)
      set(parallel_filter "GTEST_FILTER=-${names}")
    endif()
    set(shards 1)
    set(long "")
    foreach(entry IN LISTS MORVA_LONG_TESTS)
      if(entry MATCHES "^${suffix}:([0-9]+)$")
        set(shards ${CMAKE_MATCH_1})
        set(long LONG)
      endif()
    endforeach()
    morva_add_test_entries(${suffix} ${shards} "${filter}" ${long})
    if(suffix IN_LIST MORVA_PARALLEL_TESTS)
      set(parallel_env MORVA_TEST_PARALLEL=1 ${parallel_filter})
      morva_add_test_entries(${suffix}_parallel ${shards} "${parallel_env}" ${long}
                             PROGRAM test_${suffix})
    endif()
  endforeach()
endfunction()

# Data files (word lists, fake data, report texts) are copied beside the
# binaries, keeping their path below engine/, where the engine finds them.
function(morva_copy_data)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/morva/*)
  list(FILTER files INCLUDE REGEX "/(data|i18n)/[^/]+$")
  set(outputs "")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/engine ${file})
    set(out ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${rel})
    add_custom_command(OUTPUT ${out} COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${out}
                       DEPENDS ${file} VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(morva_data ALL DEPENDS ${outputs})
endfunction()

# engine/fuzz/<name>.cpp is the libFuzzer target fuzz_<name>; its seed corpus is
# engine/fuzz/corpus/<name>/.
function(morva_add_fuzzers)
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/fuzz/*.cpp)
  foreach(src IN LISTS fuzzers)
    get_filename_component(stem ${src} NAME_WE)
    add_executable(fuzz_${stem} ${src})
    target_compile_options(fuzz_${stem} PRIVATE ${MORVA_WARNINGS} ${MORVA_FUZZ_FLAGS})
    target_link_libraries(fuzz_${stem} PRIVATE morva)
    target_link_options(fuzz_${stem} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_${stem} morva_data)
  endforeach()
endfunction()

# engine/bench/<name>.cpp is the Google Benchmark program bench_<name>.
function(morva_add_benchmarks)
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/bench/*.cpp)
  foreach(src IN LISTS benches)
    get_filename_component(stem ${src} NAME_WE)
    add_executable(bench_${stem} ${src})
    target_compile_options(bench_${stem} PRIVATE ${MORVA_WARNINGS})
    target_link_libraries(bench_${stem} PRIVATE morva benchmark::benchmark)
    add_dependencies(bench_${stem} morva_data)
  endforeach()
endfunction()
