# Helpers shared by every subsystem folder.

# Faster links where lld is present.
find_program(VELK_LLD ld.lld)
if(VELK_LLD)
  add_link_options(-fuse-ld=lld)
endif()

set(VELK_WARNINGS -Wall -Wextra)

# velk_add_library(<target> <folder> [DEPS libs...])
# One static library per subsystem folder: every .cpp below the folder except
# tests/, bench/ and fuzz/.
function(velk_add_library target folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/*.cpp")
  list(FILTER srcs EXCLUDE REGEX "/(tests|bench|fuzz)/")
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${VELK_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# velk_add_tests(<folder> <libs...>)
# One test executable per tests/*.cpp, so a broken test file stops only itself.
function(velk_add_tests folder)
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/tests/*.cpp")
  file(GLOB helpers CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/tests/support/*.cpp")
  string(REPLACE "/" "_" prefix "${folder}")
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(exe "${prefix}_${stem}")
    add_executable(${exe} ${src} ${helpers})
    target_compile_options(${exe} PRIVATE ${VELK_WARNINGS})
    target_compile_definitions(${exe} PRIVATE VELK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_link_libraries(${exe} PRIVATE ${ARGN} GTest::gtest GTest::gmock velk_test_main)
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 600)
  endforeach()
endfunction()

# velk_add_fuzz(<name> <source> <libs...>)
# A fuzz target (LLVMFuzzerTestOneInput). By default it links the built-in
# driver and runs briefly under CTest; with VELK_LIBFUZZER it is a libFuzzer binary.
function(velk_add_fuzz name src)
  set(exe "fuzz_${name}")
  add_executable(${exe} ${src})
  target_compile_options(${exe} PRIVATE ${VELK_WARNINGS})
  target_link_libraries(${exe} PRIVATE ${ARGN})
  if(VELK_LIBFUZZER)
    target_compile_options(${exe} PRIVATE -fsanitize=fuzzer,address)
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer,address)
  else()
    target_link_libraries(${exe} PRIVATE velk_fuzz_driver)
    add_test(NAME ${exe} COMMAND ${exe} --seconds=5)
    set_tests_properties(${exe} PROPERTIES TIMEOUT 120)
  endif()
endfunction()

# velk_add_bench(<source> <libs...>): built with everything, never run by CI.
function(velk_add_bench src)
  get_filename_component(stem ${src} NAME_WE)
  add_executable(bench_${stem} ${src})
  target_compile_options(bench_${stem} PRIVATE ${VELK_WARNINGS})
  target_link_libraries(bench_${stem} PRIVATE ${ARGN} benchmark::benchmark benchmark::benchmark_main)
endfunction()
