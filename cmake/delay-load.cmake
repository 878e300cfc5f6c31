# Delay-import libraries: a library linked through one of these is loaded at
# the first call into it instead of before WinMain. Each is made with dlltool
# from the toolchain's own import library and carries the same name, so a
# target that puts their folder first on its library path gets them for every
# -l<name> on its link line, its dependencies' included.

# quorvex_delay_import_dir(<out-var> <library>...): makes lib<library>.a for
# each library in a folder of the build and returns that folder.
function(quorvex_delay_import_dir out_var)
  set(folder "${CMAKE_BINARY_DIR}/delay-import")
  file(MAKE_DIRECTORY "${folder}")
  foreach(library ${ARGN})
    find_library(import_${library} NAMES lib${library}.a ${library} NO_CACHE REQUIRED)
    set(def "${folder}/${library}.def")
    set(out "${folder}/lib${library}.a")
    if(NOT EXISTS "${out}" OR "${import_${library}}" IS_NEWER_THAN "${out}")
      execute_process(COMMAND ${CMAKE_NM} -g "${import_${library}}"
                      OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
      string(REGEX MATCHALL "[ \t]I __imp_[A-Za-z0-9_@?$]+" imports "${symbols}")
      list(REMOVE_DUPLICATES imports)
      set(text "LIBRARY ${library}.dll\nEXPORTS\n")
      foreach(import ${imports})
        string(REGEX REPLACE "^[ \t]I __imp_" "" name "${import}")
        string(APPEND text "  ${name}\n")
      endforeach()
      file(WRITE "${def}" "${text}")
      execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def "${def}" --output-delaylib "${out}"
                              --dllname ${library}.dll
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()
  set(${out_var} "${folder}" PARENT_SCOPE)
endfunction()
