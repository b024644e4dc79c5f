# Helpers shared by every subsystem folder.

# Faster links where lld is present.
find_program(VELK_LLD ld.lld)
if(VELK_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Thin static libraries: each names its objects instead of holding a copy,
# which halves what the libraries take on disk.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# The clang sub-builds keep line tables, which name the functions, inlined
# frames and lines of the sanitizers' reports and suppressions; compressed in
# what they link, they take a fraction of the disk.
if(VELK_LIBFUZZER OR VELK_SANITIZE)
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()

set(VELK_WARNINGS -Wall -Wextra)

# Precompiled headers (juce/Precompiled.h): the framework's headers take most
# of a source's compile time. The compile cache needs pch_defines (scripts/env.sh).
option(VELK_PRECOMPILED_HEADERS "Precompile the standard and framework headers" ON)

# velk_source_options(<source> <options>): compile options of one source. A
# header precompiled without them is refused, so that source parses its own.
function(velk_source_options src)
  set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "${ARGN}" SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# velk_library_sanitizers(<target>): the fuzz build's libraries carry its sanitizers.
function(velk_library_sanitizers target)
  if(VELK_LIBFUZZER)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined,fuzzer-no-link
                                             -fno-sanitize-recover=undefined)
  endif()
endfunction()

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
  # Every library is position-independent (CMAKE_POSITION_INDEPENDENT_CODE) and
  # keeps its symbols hidden, so a plug-in file that links it statically holds
  # its own copy of the globals and exports nothing but its entry points. The
  # programs and tests that link the same objects are not affected.
  set_target_properties(${target} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN TRUE)
  velk_library_sanitizers(${target})
  set_property(GLOBAL APPEND PROPERTY VELK_LIBRARIES ${target})
endfunction()

# velk_links_framework(<target> <out>): true when the target links the
# framework library, directly or through the libraries it links.
function(velk_links_framework target out)
  set(seen "")
  set(todo ${target})
  set(found FALSE)
  while(todo AND NOT found)
    list(POP_FRONT todo t)
    if(t STREQUAL "velk_juce")
      set(found TRUE)
    elseif(TARGET ${t} AND NOT t IN_LIST seen)
      list(APPEND seen ${t})
      get_target_property(type ${t} TYPE)
      set(props INTERFACE_LINK_LIBRARIES)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        list(APPEND props LINK_LIBRARIES)
      endif()
      foreach(p ${props})
        get_target_property(libs ${t} ${p})
        if(libs)
          list(APPEND todo ${libs})
        endif()
      endforeach()
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# velk_precompile_libraries(): once every folder is added, the libraries that
# include the framework take its precompiled headers.
function(velk_precompile_libraries)
  if(NOT VELK_PRECOMPILED_HEADERS)
    return()
  endif()
  get_property(libraries GLOBAL PROPERTY VELK_LIBRARIES)
  foreach(target ${libraries})
    velk_links_framework(${target} framework)
    if(framework)
      target_precompile_headers(${target} REUSE_FROM velk_pch_libraries)
    endif()
  endforeach()
endfunction()

# velk_drives_windows(<source> <out>)
# True when the source includes the window-test harness, directly or through
# the test support headers of the project it includes.
function(velk_drives_windows src out)
  set(files ${src})
  set(found FALSE)
  foreach(level 1 2 3)
    set(next)
    foreach(f ${files})
      file(READ ${f} body)
      string(FIND "${body}" "GuiTestSupport.h" gui)
      if(NOT gui EQUAL -1)
        set(found TRUE)
      endif()
      string(REGEX MATCHALL "#include \"[^\"]*tests/support/[^\"]*\\.h\"" includes "${body}")
      foreach(inc ${includes})
        string(REGEX REPLACE "#include \"([^\"]*)\"" "\\1" path "${inc}")
        if(EXISTS ${CMAKE_SOURCE_DIR}/${path})
          list(APPEND next ${CMAKE_SOURCE_DIR}/${path})
        endif()
      endforeach()
    endforeach()
    if(found OR NOT next)
      break()
    endif()
    list(REMOVE_DUPLICATES next)
    set(files ${next})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# velk_test_settings(<target> <libs...>): what a test and its folder's support
# code compile and link with.
function(velk_test_settings target)
  target_compile_definitions(${target} PRIVATE VELK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gmock velk_test_main)
  if(VELK_LIBFUZZER)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                                             -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  elseif(NOT VELK_SANITIZE)
    target_compile_options(${target} PRIVATE ${VELK_WARNINGS})
  endif()
endfunction()

# velk_add_tests(<folder> [PER_TEST_SUPPORT] <libs...>)
# One test executable per tests/*.cpp, so a broken test file stops only itself.
# The folder's tests/support/*.cpp are compiled once, into an object library
# every test of the folder links whole; PER_TEST_SUPPORT compiles them into
# each test instead, for support code that reads a test's own definitions.
function(velk_add_tests folder)
  cmake_parse_arguments(ARG "PER_TEST_SUPPORT" "" "" ${ARGN})
  set(libs ${ARG_UNPARSED_ARGUMENTS})
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/tests/*.cpp")
  file(GLOB helpers CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/tests/support/*.cpp")
  string(REPLACE "/" "_" prefix "${folder}")
  set(support "")
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(exe "${prefix}_${stem}")
    if(VELK_SANITIZE OR VELK_LIBFUZZER)
      set(kind ${VELK_SANITIZE})
      if(VELK_LIBFUZZER)
        set(kind address)
      endif()
      if(NOT exe IN_LIST VELK_SANITIZED_TESTS_${kind})
        continue()
      endif()
    endif()
    if(helpers AND NOT ARG_PER_TEST_SUPPORT AND NOT support)
      set(support ${prefix}_test_support)
      add_library(${support} OBJECT ${helpers})
      velk_test_settings(${support} ${libs})
    endif()
    set(own_helpers ${helpers})
    if(support)
      set(own_helpers "")
    endif()
    add_executable(${exe} ${src} ${own_helpers})
    velk_test_settings(${exe} ${libs} ${support})
    if(VELK_PRECOMPILED_HEADERS)
      target_precompile_headers(${exe} REUSE_FROM velk_pch_tests)
    endif()
    if(VELK_SANITIZE OR VELK_LIBFUZZER)
      # Only the chosen tests, each one binary for CTest of the main build.
      # The fuzz build's libraries carry AddressSanitizer already, so it
      # makes the address-sanitized tests too.
      set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
      add_dependencies(velk_sanitized_tests ${exe})
      continue()
    endif()
    # Hundreds of test binaries, each with all of JUCE: no symbol tables.
    target_link_options(${exe} PRIVATE -Wl,--strip-all)
    # Window tests drive a private X server with real input events: each
    # counts as two processors, so a full parallel run leaves them the room
    # without which their events come late or get lost.
    velk_drives_windows(${src} gui)
    set(processors 1)
    set(labels unit)
    if(gui)
      set(processors 2)
      set(labels window)
    endif()
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 600 PROCESSORS ${processors} LABELS ${labels})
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
    # The seed hook comes as an object library: from a static library the
    # linker would drop it, since libFuzzer refers to it only weakly.
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${ARGN} velk_fuzz_seeds)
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
  # No display: a target that makes components would otherwise reach ":0",
  # where a window test's private X server may come and go beside it.
  set(sanitizers "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1;DISPLAY=:65535")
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
  # A fuzzer runs on one core and stays under 0.8 GB (its limit stops it at
  # 2 GB), so it takes one processor's room. A fresh build has no timings yet;
  # the cost starts the fuzzers early, among the short tests, instead of
  # leaving them to the end of the run.
  set_tests_properties(${exe} PROPERTIES TIMEOUT 300 PROCESSORS 1 LABELS "fuzz" ENVIRONMENT "${sanitizers}"
                                         COST ${VELK_FUZZ_SECONDS})
endfunction()

# velk_add_bench(<source> <libs...>): built with everything, never run by CI.
function(velk_add_bench src)
  get_filename_component(stem ${src} NAME_WE)
  add_executable(bench_${stem} ${src})
  target_compile_options(bench_${stem} PRIVATE ${VELK_WARNINGS})
  target_link_libraries(bench_${stem} PRIVATE ${ARGN} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# velk_add_galleries(<folder> <library>)
# Test windows: every <folder>/tests/gallery/<Name>.cpp becomes a program
# velk-<name> that shows scenes for the folder's window tests, which find it
# in VELK_GALLERY_DIR and link velk_gui_test_support.
function(velk_add_galleries folder library)
  string(REPLACE "/" "_" prefix "${folder}")
  set(dir "${CMAKE_SOURCE_DIR}/${folder}")
  set(bin "${CMAKE_BINARY_DIR}/${folder}")
  set(gallery_targets "")
  if(NOT VELK_SANITIZE AND NOT VELK_LIBFUZZER)
    file(GLOB galleries CONFIGURE_DEPENDS "${dir}/tests/gallery/*.cpp")
    foreach(g ${galleries})
      get_filename_component(stem ${g} NAME_WE)
      string(TOLOWER "velk-${stem}" exe)
      add_executable(${exe} ${g})
      target_compile_options(${exe} PRIVATE ${VELK_WARNINGS})
      target_link_libraries(${exe} PRIVATE ${library} velk_gallery_support)
      set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${bin})
      list(APPEND gallery_targets ${exe})
    endforeach()
  endif()
  if(TARGET ${prefix}_test_support)
    target_link_libraries(${prefix}_test_support PRIVATE velk_gui_test_support)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS "${dir}/tests/*.cpp")
  foreach(t ${tests})
    get_filename_component(stem ${t} NAME_WE)
    set(exe "${prefix}_${stem}")
    if(TARGET ${exe})
      target_link_libraries(${exe} PRIVATE velk_gui_test_support)
      if(gallery_targets)
        target_compile_definitions(${exe} PRIVATE VELK_GALLERY_DIR="${bin}")
        add_dependencies(${exe} ${gallery_targets})
      endif()
    endif()
  endforeach()
endfunction()

# velk_add_fuzzers(<folder> <library>)
# Every <folder>/fuzz/<stem>.cpp is a fuzz target <folder>_<stem>.
function(velk_add_fuzzers folder library)
  string(REPLACE "/" "_" prefix "${folder}")
  file(GLOB fuzzers CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/fuzz/*.cpp")
  foreach(f ${fuzzers})
    get_filename_component(stem ${f} NAME_WE)
    velk_add_fuzz(${prefix}_${stem} ${f} ${library})
  endforeach()
endfunction()

# velk_jack_server_tests(<test target> ...)
# Tests that start a JACK server of their own, on a name of their own. They run
# beside other tests, but at most as many at once as the resource spec file
# (velk-resources.json, passed to ctest by scripts/test.sh) holds JACK slots:
# JACK's shared registry takes only a few servers at a time. Each counts as two
# processors, the server's and the test's.
function(velk_jack_server_tests)
  if(VELK_LIBFUZZER OR VELK_SANITIZE)
    return()
  endif()
  set(props "")
  foreach(t ${ARGN})
    if(TARGET ${t})
      string(APPEND props "if(${t}_TESTS)\n  set_tests_properties(\${${t}_TESTS} PROPERTIES RESOURCE_GROUPS \"jack:1\" PROCESSORS 2)\nendif()\n")
    endif()
  endforeach()
  string(MD5 tag "${ARGN}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/velk_jack_servers_${tag}.cmake)
  file(WRITE ${file} "${props}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# velk_realtime_tests(<test target> [SERIAL] TESTS <name> ...)
# Tests that count missed deadlines: labelled realtime, so that one that fails
# beside the others runs again alone; SERIAL ones also run alone the first time.
function(velk_realtime_tests target)
  cmake_parse_arguments(RT "SERIAL" "" "TESTS" ${ARGN})
  if(NOT TARGET ${target} OR VELK_LIBFUZZER OR VELK_SANITIZE)
    return()
  endif()
  set(props "LABELS \"unit;realtime\"")
  if(RT_SERIAL)
    string(APPEND props " RUN_SERIAL TRUE")
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/velk_realtime_${target}.cmake)
  file(WRITE ${file} "if(${target}_TESTS)\n  set_tests_properties(${RT_TESTS} PROPERTIES ${props})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# velk_jack_tests(<test target> ...)
# Test programs that start a JACK server of their own: they link libjack and
# share the JACK slots of velk_jack_server_tests.
function(velk_jack_tests)
  if(VELK_LIBFUZZER OR VELK_SANITIZE)
    return()
  endif()
  pkg_check_modules(VELK_JACK IMPORTED_TARGET jack)
  set(linked "")
  foreach(t ${ARGN})
    if(TARGET ${t} AND TARGET PkgConfig::VELK_JACK)
      target_link_libraries(${t} PRIVATE PkgConfig::VELK_JACK)
      list(APPEND linked ${t})
    endif()
  endforeach()
  velk_jack_server_tests(${linked})
endfunction()
