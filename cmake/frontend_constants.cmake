# The front end's numbers and names that the scripts and tests need, read from where the
# program defines them: the window's private messages, menu command ids, tray icon id and
# class name (shell/window_ids.h) and the service's port (service/service_address.h).
# Written to ${CMAKE_BINARY_DIR}/frontend_constants.txt as NAME=VALUE lines, which the
# Python tests read and the shell scripts source, and set as QUORVEX_SERVICE_PORT and
# QUORVEX_WINDOW_CLASS for the test lists. A name no longer found stops the configure step.
set(frontend_ids_header ${CMAKE_CURRENT_LIST_DIR}/../shell/window_ids.h)
set(frontend_address_header ${CMAKE_CURRENT_LIST_DIR}/../service/service_address.h)
set(frontend_ids_names TrayCallbackMessage TrayUpdateMessage SwitchCommandId ExitCommandId TrayIconId)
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

file(STRINGS ${frontend_ids_header} frontend_class_line
     REGEX "^inline constexpr wchar_t WindowClassName\\[\\] = L\"[A-Za-z0-9_]+\";")
if(NOT frontend_class_line MATCHES "L\"([A-Za-z0-9_]+)\"")
  message(FATAL_ERROR "shell/window_ids.h no longer defines WindowClassName as a plain wide literal")
endif()
set(QUORVEX_WINDOW_CLASS ${CMAKE_MATCH_1})
string(APPEND frontend_text "WindowClassName=${QUORVEX_WINDOW_CLASS}\n")

file(STRINGS ${frontend_address_header} frontend_port_line
     REGEX "^constexpr WORD ServicePort = [0-9]+;")
if(NOT frontend_port_line MATCHES "ServicePort = ([0-9]+)")
  message(FATAL_ERROR "service/service_address.h no longer defines ServicePort as a number")
endif()
set(QUORVEX_SERVICE_PORT ${CMAKE_MATCH_1})
string(APPEND frontend_text "ServicePort=${QUORVEX_SERVICE_PORT}\n")

file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/frontend_constants.txt CONTENT "${frontend_text}" @ONLY)
