# lw_embed_text(<target> <symbol> <file>): compiles <file> into <target> as
# `extern const char <symbol>[]`, regenerated whenever the file changes.
function(lw_embed_text target symbol file)
  get_filename_component(abs ${file} ABSOLUTE)
  set(out ${CMAKE_BINARY_DIR}/generated/embedded_${symbol}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedTextRun.cmake
    DEPENDS ${abs} ${PROJECT_SOURCE_DIR}/cmake/EmbedTextRun.cmake
    COMMENT "Embedding ${file}")
  target_sources(${target} PRIVATE ${out})
endfunction()
