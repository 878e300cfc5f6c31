# The front end's numbers and names that the scripts and tests need, read from where the
# program defines them: the window's private messages, menu command ids, tray icon id and
# class name (shell/window_ids.h) and the service's port (service/service_address.h).
# Written to ${CMAKE_BINARY_DIR}/frontend_constants.txt as NAME=VALUE lines, which the
# Python tests read and the shell scripts source; the port and the class name are also set as
# QUORVEX_SERVICE_PORT (which the test lists pass on) and QUORVEX_WINDOW_CLASS. A name no
# longer found stops the configure step.
set(frontend_ids_header ${CMAKE_CURRENT_LIST_DIR}/../shell/window_ids.h)
set(frontend_address_header ${CMAKE_CURRENT_LIST_DIR}/../service/service_address.h)
set(frontend_ids_names TrayCallbackMessage TrayUpdateMessage SwitchCommandId ExitCommandId ShowPageAgainCommandId TrayIconId)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${frontend_ids_header}
             ${frontend_address_header})

# The header counts from WM_USER; its value comes from the compiler's own
# Windows headers rather than from here.
set(frontend_probe ${CMAKE_BINARY_DIR}/frontend_constants_probe.cpp)
file(WRITE ${frontend_probe} "#include <windows.h>\nquorvex_wm_user = WM_USER\n")
if(MSVC)
  set(frontend_preprocess /nologo /EP)
else()
  set(frontend_preprocess -E -P)
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${frontend_preprocess} ${frontend_probe}
                OUTPUT_VARIABLE frontend_probed RESULT_VARIABLE frontend_probe_result ERROR_QUIET)
if(NOT frontend_probe_result EQUAL 0
   OR NOT frontend_probed MATCHES "quorvex_wm_user = \\(?(0x[0-9a-fA-F]+|[0-9]+)\\)?")
  message(FATAL_ERROR "cannot read WM_USER through the preprocessor of ${CMAKE_CXX_COMPILER}")
endif()
set(frontend_wm_user ${CMAKE_MATCH_1})

set(frontend_text "# Generated from shell/window_ids.h and service/service_address.h when the build is configured; do not edit.\n")
file(STRINGS ${frontend_ids_header} frontend_lines REGEX "^constexpr UINT [A-Za-z]+ = [^;]+;")
foreach(name ${frontend_ids_names})
  set(expression "")
  foreach(line ${frontend_lines})
    if(line MATCHES "^constexpr UINT ${name} = ([^;]+);")
      set(expression ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(expression STREQUAL "")
    message(FATAL_ERROR "shell/window_ids.h no longer defines ${name} as constexpr UINT")
  endif()
  string(REPLACE "WM_USER" "${frontend_wm_user}" expression "${expression}")
  if(NOT expression MATCHES "^[0-9a-fA-Fx +]+$")
    message(FATAL_ERROR "cannot evaluate ${name} = ${expression} from shell/window_ids.h")
  endif()
  math(EXPR value "${expression}")
  string(APPEND frontend_text "${name}=${value}\n")
endforeach()

# Reads one constant, the first group of VALUE in the line of HEADER (from the repository's
# root) that matches LINE; sets it as INTO and appends NAME=value to frontend_text.
function(frontend_read_constant name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "HEADER;LINE;VALUE;DEFINED_AS;INTO" "")
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../${arg_HEADER} line REGEX "${arg_LINE}")
  if(NOT line MATCHES "${arg_VALUE}")
    message(FATAL_ERROR "${arg_HEADER} no longer defines ${name} as ${arg_DEFINED_AS}")
  endif()
  set(${arg_INTO} ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(frontend_text "${frontend_text}${name}=${CMAKE_MATCH_1}\n" PARENT_SCOPE)
endfunction()

frontend_read_constant(WindowClassName HEADER shell/window_ids.h
  LINE "^inline constexpr wchar_t WindowClassName\\[\\] = L\"[A-Za-z0-9_]+\";"
  VALUE "L\"([A-Za-z0-9_]+)\"" DEFINED_AS "a plain wide literal" INTO QUORVEX_WINDOW_CLASS)
frontend_read_constant(ServicePort HEADER service/service_address.h
  LINE "^constexpr WORD ServicePort = [0-9]+;"
  VALUE "ServicePort = ([0-9]+)" DEFINED_AS "a number" INTO QUORVEX_SERVICE_PORT)

file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/frontend_constants.txt CONTENT "${frontend_text}" @ONLY)
