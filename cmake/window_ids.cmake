# Writes the window's private messages, its menu command ids and the tray
# icon's id, read from shell/window_ids.h, to ${CMAKE_BINARY_DIR}/window_ids.txt
# as NAME=NUMBER lines. The Python tests read that file and the shell scripts
# source it, so the header stays the one place these numbers are written.
set(window_ids_header ${CMAKE_CURRENT_LIST_DIR}/../shell/window_ids.h)
set(window_ids_names TrayCallbackMessage TrayUpdateMessage SwitchCommandId ExitCommandId TrayIconId)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${window_ids_header})

# The header counts from WM_USER; its value comes from the compiler's own
# Windows headers rather than from here.
set(window_ids_probe ${CMAKE_BINARY_DIR}/window_ids_probe.cpp)
file(WRITE ${window_ids_probe} "#include <windows.h>\nquorvex_wm_user = WM_USER\n")
if(MSVC)
  set(window_ids_preprocess /nologo /EP)
else()
  set(window_ids_preprocess -E -P)
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${window_ids_preprocess} ${window_ids_probe}
                OUTPUT_VARIABLE window_ids_probed RESULT_VARIABLE window_ids_result ERROR_QUIET)
if(NOT window_ids_result EQUAL 0
   OR NOT window_ids_probed MATCHES "quorvex_wm_user = \\(?(0x[0-9a-fA-F]+|[0-9]+)\\)?")
  message(FATAL_ERROR "cannot read WM_USER through the preprocessor of ${CMAKE_CXX_COMPILER}")
endif()
set(window_ids_wm_user ${CMAKE_MATCH_1})

file(STRINGS ${window_ids_header} window_ids_lines REGEX "^constexpr UINT [A-Za-z]+ = [^;]+;")
set(window_ids_text "# Generated from shell/window_ids.h when the build is configured; do not edit.\n")
foreach(name ${window_ids_names})
  set(expression "")
  foreach(line ${window_ids_lines})
    if(line MATCHES "^constexpr UINT ${name} = ([^;]+);")
      set(expression ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(expression STREQUAL "")
    message(FATAL_ERROR "shell/window_ids.h no longer defines ${name} as constexpr UINT")
  endif()
  string(REPLACE "WM_USER" "${window_ids_wm_user}" expression "${expression}")
  if(NOT expression MATCHES "^[0-9a-fA-Fx +]+$")
    message(FATAL_ERROR "cannot evaluate ${name} = ${expression} from shell/window_ids.h")
  endif()
  math(EXPR value "${expression}")
  string(APPEND window_ids_text "${name}=${value}\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/window_ids.txt CONTENT "${window_ids_text}" @ONLY)
