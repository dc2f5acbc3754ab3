# Writes OUTPUT, a C++ source that defines `std::string_view tarnwick::SYMBOL()`
# returning the bytes of INPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp
  "#include <string_view>\nnamespace tarnwick {\nnamespace {\nconst char data[] = {${bytes} '\\0'};\n}\n"
  "std::string_view ${SYMBOL}() { return {data, sizeof(data) - 1}; }\n}  // namespace tarnwick\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
