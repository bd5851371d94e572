# One static library per engine package folder, so that a package builds and
# tests with only the packages it depends on.
#
#   morva_module(core/detect DEPS morva_core)
#
# builds engine/morva/core/detect/*.cpp into the library `morva_core_detect`, and
# engine/tests/core/detect/*.cpp into the test program `test_core_detect`.

set_property(GLOBAL PROPERTY MORVA_MODULES "")

function(morva_module path)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "/" "_" suffix "${path}")
  set(name "morva_${suffix}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/morva/${path}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_compile_options(${name} PRIVATE ${MORVA_WARNINGS})
    target_link_libraries(${name} PUBLIC morva_deps ${ARG_DEPS})
    # Packages of the core call each other both ways; let the linker see each
    # library of such a cycle often enough to resolve every symbol.
    set_target_properties(${name} PROPERTIES LINK_INTERFACE_MULTIPLICITY 4)
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE morva_deps ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY MORVA_MODULES "${path}")
  set(MORVA_ALL_MODULES ${MORVA_ALL_MODULES} ${name} PARENT_SCOPE)
endfunction()

# A test program per module that has tests; each is one CTest entry.
function(morva_add_tests)
  get_property(paths GLOBAL PROPERTY MORVA_MODULES)
  foreach(path IN LISTS paths)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/tests/${path}/*.cpp)
    if(NOT tests)
      continue()
    endif()
    string(REPLACE "/" "_" suffix "${path}")
    add_executable(test_${suffix} ${tests})
    target_compile_options(test_${suffix} PRIVATE ${MORVA_WARNINGS})
    target_compile_definitions(test_${suffix}
      PRIVATE MORVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" MORVA_TEST_DIR="${CMAKE_SOURCE_DIR}/engine/tests/${path}")
    target_link_libraries(test_${suffix} PRIVATE morva_${suffix} GTest::gtest_main GTest::gmock)
    add_dependencies(test_${suffix} morva_data)
    add_test(NAME ${suffix} COMMAND test_${suffix})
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
    target_compile_options(fuzz_${stem} PRIVATE ${MORVA_WARNINGS})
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
