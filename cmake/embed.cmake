# Embedding files into the program as C++ byte arrays (fh_embed_page, fh_embed_text).
include_guard(GLOBAL)

# Host tool that turns files into C++ byte arrays (optionally brotli-compressed).
add_executable(fh_embed_tool "${CMAKE_SOURCE_DIR}/tools/embed.cc")
target_link_libraries(fh_embed_tool PRIVATE PkgConfig::BROTLI)
set_target_properties(fh_embed_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tools")

function(fh_embed_file target input symbol)
  set(out "${CMAKE_BINARY_DIR}/embedded/${symbol}.cc")
  add_custom_command(OUTPUT "${out}"
    COMMAND fh_embed_tool "${input}" "${out}" ${symbol} ${ARGN}
    DEPENDS fh_embed_tool "${input}"
    COMMENT "Embedding ${input}" VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()

# The program's one embedded page, stored brotli-compressed.
function(fh_embed_page target input)
  fh_embed_file(${target} "${input}" fh_embedded_index_html_br --brotli)
endfunction()

# A text resource (page scripts), stored as is.
function(fh_embed_text target input symbol)
  fh_embed_file(${target} "${input}" ${symbol})
endfunction()
