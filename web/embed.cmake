# Writes OUT: each file of FILES (in DIR) as a byte array and a function
# web::asset_NAME() returning it, NAME the file name with '.' as '_'.
set(text "// Made by web/embed.cmake from web/page/: do not edit.\n#include \"web/assets.h\"\n\nnamespace web {\n")
foreach(name IN LISTS FILES)
  file(READ ${DIR}/${name} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPLACE "." "_" id "${name}")
  string(APPEND text "static const unsigned char k_${id}[] = {${bytes}};\n")
  string(APPEND text "std::string_view asset_${id}() { return {reinterpret_cast<const char*>(k_${id}), sizeof k_${id}}; }\n")
endforeach()
string(APPEND text "}  // namespace web\n")
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
