# velk_embed_files(<target> <namespace> NAME FILE [NAME FILE ...])
# Compiles the files into the target as byte arrays, regenerated when a file
# changes. Each NAME becomes `const unsigned char NAME[]` and
# `const std::size_t NAME_size` in the given namespace (declare them yourself).
function(velk_embed_files target ns)
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(odd OR count EQUAL 0)
    message(FATAL_ERROR "velk_embed_files: NAME FILE pairs expected")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded.cpp)
  set(files "")
  set(args "")
  while(pairs)
    list(POP_FRONT pairs name file)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "velk_embed_files: ${file} is missing (see scripts/setup.sh for its package)")
    endif()
    list(APPEND files ${file})
    list(APPEND args "${name}=${file}")
  endwhile()
  string(REPLACE ";" "|" joined "${args}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNS=${ns} "-DITEMS=${joined}"
            -P ${CMAKE_SOURCE_DIR}/cmake/VelkEmbedRun.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/VelkEmbedRun.cmake
    COMMENT "Embedding ${count} files into ${target}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
