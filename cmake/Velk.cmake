# Helpers shared by every subsystem folder.

# Faster links where lld is present.
find_program(VELK_LLD ld.lld)
if(VELK_LLD)
  add_link_options(-fuse-ld=lld)
endif()

set(VELK_WARNINGS -Wall -Wextra)

# velk_folder_sources(<out> <folder>)
# The .cpp files below a folder, leaving out tests/, bench/, fuzz/ and every
# sub-folder that holds a CMakeLists.txt of its own (a library of its own).
function(velk_folder_sources out folder)
  set(root "${CMAKE_SOURCE_DIR}/${folder}")
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${root}/*.cpp")
  list(FILTER srcs EXCLUDE REGEX "/(tests|bench|fuzz)/")
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS "${root}/*/CMakeLists.txt")
  set(kept "")
  foreach(src ${srcs})
    set(own TRUE)
    foreach(l ${lists})
      get_filename_component(d ${l} DIRECTORY)
      string(FIND "${src}" "${d}/" at)
      if(at EQUAL 0)
        set(own FALSE)
      endif()
    endforeach()
    if(own)
      list(APPEND kept ${src})
    endif()
  endforeach()
  set(srcs ${kept})
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# velk_add_library(<target> <folder> [DEPS libs...])
# One static library per subsystem folder, from velk_folder_sources.
function(velk_add_library target folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  velk_folder_sources(srcs ${folder})
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${VELK_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  if(VELK_LIBFUZZER)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined,fuzzer-no-link
                                             -fno-sanitize-recover=undefined)
  endif()
endfunction()

# velk_add_tests(<folder> <libs...>)
# One test executable per tests/*.cpp, so a broken test file stops only itself.
function(velk_add_tests folder)
  if(VELK_LIBFUZZER)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/tests/*.cpp")
  file(GLOB helpers CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/tests/support/*.cpp")
  string(REPLACE "/" "_" prefix "${folder}")
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(exe "${prefix}_${stem}")
    if(VELK_SANITIZE)
      # Only the chosen tests, each one binary for CTest of the main build.
      if(NOT exe IN_LIST VELK_SANITIZED_TESTS_${VELK_SANITIZE})
        continue()
      endif()
      add_executable(${exe} ${src} ${helpers})
      target_compile_definitions(${exe} PRIVATE VELK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
      target_link_libraries(${exe} PRIVATE ${ARGN} GTest::gtest GTest::gmock velk_test_main)
      set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
      add_dependencies(velk_sanitized_tests ${exe})
      continue()
    endif()
    add_executable(${exe} ${src} ${helpers})
    target_compile_options(${exe} PRIVATE ${VELK_WARNINGS})
    target_compile_definitions(${exe} PRIVATE VELK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_link_libraries(${exe} PRIVATE ${ARGN} GTest::gtest GTest::gmock velk_test_main)
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 600)
  endforeach()
endfunction()

# velk_add_fuzz(<name> <source> <libs...>)
# A fuzz target (LLVMFuzzerTestOneInput, optional velkFuzzSeeds). In the clang sub-build
# it is a libFuzzer binary with sanitizers; the main build registers a CTest test that
# runs it for VELK_FUZZ_SECONDS. Without clang the built-in driver runs it.
function(velk_add_fuzz name src)
  set(exe "fuzz_${name}")
  if(VELK_SANITIZE)
    return()
  endif()
  if(VELK_LIBFUZZER)
    # The seed hook is compiled into each target: from a static library the
    # linker would drop it, since libFuzzer refers to it only weakly.
    add_executable(${exe} ${src} ${CMAKE_SOURCE_DIR}/fuzz/FuzzSeeds.cpp)
    target_link_libraries(${exe} PRIVATE ${ARGN})
    target_compile_options(${exe} PRIVATE ${VELK_WARNINGS} -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer,address,undefined)
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    add_dependencies(velk_fuzzers ${exe})
    return()
  endif()
  # Committed inputs: <folder>/fuzz/seeds/<stem>/ start the search, and crash
  # reproducers in <folder>/fuzz/regressions/<stem>/ are replayed as a plain test.
  get_filename_component(stem ${src} NAME_WE)
  get_filename_component(folder ${src} DIRECTORY)
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  endif()
  file(GLOB regressions CONFIGURE_DEPENDS "${folder}/regressions/${stem}/*")
  set(sanitizers "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  # Reports name functions and lines, and leak suppressions can match by name.
  if(EXISTS /usr/lib/llvm-16/bin/llvm-symbolizer)
    list(APPEND sanitizers "ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer")
  endif()
  if(VELK_CLANG_FUZZ)
    set(bin ${CMAKE_BINARY_DIR}/fuzz-clang/bin/${exe})
    add_test(NAME ${exe}
             COMMAND ${CMAKE_SOURCE_DIR}/fuzz/run-fuzzer.sh ${bin} ${exe} ${VELK_FUZZ_SECONDS} ${folder} ${stem})
    set_property(GLOBAL APPEND PROPERTY VELK_FUZZ_TARGETS "${bin} ${exe} ${folder} ${stem}")
    if(regressions)
      add_test(NAME ${exe}_regressions COMMAND ${bin} -print_final_stats=0 ${regressions})
      set_tests_properties(${exe}_regressions PROPERTIES TIMEOUT 120 LABELS "fuzz-regressions"
                           ENVIRONMENT "${sanitizers}")
    endif()
  else()
    add_executable(${exe} ${src})
    target_compile_options(${exe} PRIVATE ${VELK_WARNINGS})
    target_link_libraries(${exe} PRIVATE ${ARGN} velk_fuzz_driver)
    add_test(NAME ${exe} COMMAND ${exe} --seconds=${VELK_FUZZ_SECONDS} ${folder}/seeds/${stem} ${folder}/regressions/${stem})
  endif()
  # Each fuzzer may take 2 GB and a core or more: at most a few run at once.
  set_tests_properties(${exe} PROPERTIES TIMEOUT 300 PROCESSORS 3 LABELS "fuzz" ENVIRONMENT "${sanitizers}")
endfunction()

# velk_add_bench(<source> <libs...>): built with everything, never run by CI.
function(velk_add_bench src)
  get_filename_component(stem ${src} NAME_WE)
  add_executable(bench_${stem} ${src})
  target_compile_options(bench_${stem} PRIVATE ${VELK_WARNINGS})
  target_link_libraries(bench_${stem} PRIVATE ${ARGN} benchmark::benchmark benchmark::benchmark_main)
endfunction()
