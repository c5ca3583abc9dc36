# Writes a C++ file that embeds every file of the built interface (DIST) with GNU as .incbin,
# plus the table that the app:// scheme serves from. Run with cmake -P at build time.
file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
set(out "// Generated from the built interface; do not edit.\n#include \"shell/assets.h\"\n\n")
set(table "")
set(i 0)
foreach(rel IN LISTS files)
  set(abs "${DIST}/${rel}")
  string(REPLACE "\\" "\\\\" esc "${abs}")
  string(REPLACE "\"" "\\\"" esc "${esc}")
  string(APPEND out "asm(\".section .rodata\\n.balign 16\\n.globl odk_asset_${i}\\n.hidden odk_asset_${i}\\n"
                    "odk_asset_${i}:\\n.incbin \\\"${esc}\\\"\\n.globl odk_asset_${i}_end\\n"
                    ".hidden odk_asset_${i}_end\\nodk_asset_${i}_end:\\n.byte 0\\n.previous\");\n")
  string(APPEND out "extern \"C\" const unsigned char odk_asset_${i}[];\nextern \"C\" const unsigned char odk_asset_${i}_end[];\n")
  string(REPLACE "\"" "\\\"" rel_esc "${rel}")
  string(APPEND table "    {\"/${rel_esc}\", odk_asset_${i}, static_cast<std::size_t>(odk_asset_${i}_end - odk_asset_${i})},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND out "\nnamespace odk::shell {\n\nstd::span<const EmbeddedFile> embedded_files() {\n"
                  "  static const EmbeddedFile files[] = {\n${table}    {nullptr, nullptr, 0},\n  };\n"
                  "  return {files, ${i}};\n}\n\n}  // namespace odk::shell\n")
file(WRITE "${OUT}" "${out}")
