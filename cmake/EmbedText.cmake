# lw_embed_text(<target> <symbol> <file>): compiles <file> into <target> as
# `extern const char <symbol>[]`. The source is generated at configure time
# (the target lives in another folder, where build-time rules would not be
# seen); editing the file re-runs the configure step.
function(lw_embed_text target symbol file)
  get_filename_component(abs ${file} ABSOLUTE)
  set(out ${CMAKE_BINARY_DIR}/generated/embedded_${symbol}.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${abs})
  file(READ ${abs} content HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
  set(text "// Generated from ${file}; do not edit.\nextern const char ${symbol}[];\nconst char ${symbol}[] = {${bytes} 0x00};\n")
  if(EXISTS ${out})
    file(READ ${out} old)
  endif()
  if(NOT "${old}" STREQUAL "${text}")
    file(WRITE ${out} "${text}")
  endif()
  target_sources(${target} PRIVATE ${out})
endfunction()
