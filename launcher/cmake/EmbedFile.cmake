# Turns one file into a C++ source holding its bytes.
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DFUNCTION=<name> -P EmbedFile.cmake
# The source defines `std::span<const unsigned char> <name>()` at namespace scope.
if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT OR NOT DEFINED FUNCTION)
    message(FATAL_ERROR "EmbedFile.cmake needs INPUT, OUTPUT and FUNCTION")
endif()
if(NOT EXISTS "${INPUT}")
    message(FATAL_ERROR "EmbedFile.cmake: '${INPUT}' does not exist")
endif()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")

# Sixteen bytes to a line keeps the generated file readable in a diff or a debugger.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n    " bytes "${bytes}")

# An empty file still needs one element; the size says how many count.
if(size EQUAL 0)
    set(bytes "0x00")
endif()

file(WRITE "${OUTPUT}"
    "// Generated from ${INPUT}; do not edit.\n"
    "#include <span>\n\n"
    "namespace\n{\n"
    "const unsigned char s_Bytes[] = {\n    ${bytes}\n};\n"
    "} // namespace\n\n"
    "std::span<const unsigned char> ${FUNCTION}()\n{\n"
    "    return {s_Bytes, ${size}u};\n}\n")
