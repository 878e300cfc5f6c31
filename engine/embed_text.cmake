# cmake -DINPUTS=a|b|... -DOUTPUT=header -DNAME=symbol -P embed_text.cmake
# Writes the files INPUTS into a header as a table of {file name, text}, each text one raw
# string constant, for the program to write out at run time.
string(REPLACE "|" ";" inputs "${INPUTS}")
list(JOIN inputs ", " shown)
set(table "")
foreach(input IN LISTS inputs)
  file(READ "${input}" text)
  string(FIND "${text}" ")embedded\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${input} holds the raw string's delimiter")
  endif()
  get_filename_component(name "${input}" NAME)
  string(APPEND table "    {L\"${name}\", R\"embedded(${text})embedded\"},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${shown}; do not edit.\n#pragma once\n\nstruct EmbeddedFile {\n    const wchar_t* name;\n    const char* text;\n};\n\nconst EmbeddedFile ${NAME}[] = {\n${table}};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
