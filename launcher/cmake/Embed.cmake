# tovrin_embed_file(<target> FILE <path> FUNCTION <name> [DEPENDS <targets or files>...])
# Adds to <target> a source generated at build time that defines `std::span<const unsigned char> <name>()` with the
# bytes of <path>. The source is generated again whenever the file changes; <path> may be a generator expression
# (the file of another target named in DEPENDS).
function(tovrin_embed_file target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "FILE;FUNCTION" "DEPENDS")
    if(NOT arg_FILE OR NOT arg_FUNCTION)
        message(FATAL_ERROR "tovrin_embed_file(${target}) needs FILE and FUNCTION")
    endif()
    set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedFile.cmake)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_${arg_FUNCTION}.cpp)
    # A plain path is a dependency of its own; a generator expression is covered by DEPENDS.
    set(file_dependency)
    if(NOT arg_FILE MATCHES "\\$<")
        set(file_dependency ${arg_FILE})
    endif()
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${arg_FILE} -DOUTPUT=${output} -DFUNCTION=${arg_FUNCTION}
                -P ${script}
        DEPENDS ${file_dependency} ${arg_DEPENDS} ${script}
        COMMENT "Embedding the bytes of ${arg_FUNCTION}()"
        VERBATIM)
    target_sources(${target} PRIVATE ${output})
endfunction()
