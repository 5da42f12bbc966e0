# Writes a C++ source that holds the bytes of INPUT as a constant array.
# Usage: cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<function name> -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the array into lines of 32 bytes so compilers and editors cope.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.\n"
"#include <cstddef>\n#include <cstdint>\n#include <span>\n\n"
"namespace tapeloom {\nnamespace {\nalignas(16) constexpr std::uint8_t kBytes[${size}] = {\n${bytes}\n};\n}  // namespace\n"
"std::span<const std::uint8_t> ${SYMBOL}() { return {kBytes, ${size}}; }\n}  // namespace tapeloom\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
