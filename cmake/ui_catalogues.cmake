# Writes the interface's catalogues into a header as raw string literals, so the core speaks
# from the very files the page is built from. Called with -DLOCALES=<dir> -DOUT=<header>.
set(body "// Generated from ui/src/locales at build time; edit the JSON files, not this.\n")
string(APPEND body "#pragma once\n\n#include <string_view>\n\nnamespace ui_text::catalogue {\n")
foreach(pair "EN;en" "SL;sl" "SR_LATN;sr-Latn")
  list(GET pair 0 name)
  list(GET pair 1 file)
  file(READ ${LOCALES}/${file}.json text)
  string(APPEND body "inline constexpr std::string_view ${name} = R\"catalogue(${text})catalogue\";\n")
endforeach()
string(APPEND body "}  // namespace ui_text::catalogue\n")
file(WRITE ${OUT}.tmp "${body}")
# Rewritten only when it changed, so an unchanged catalogue rebuilds nothing.
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
