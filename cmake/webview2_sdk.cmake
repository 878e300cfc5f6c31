# Microsoft's WebView2 SDK (the native part of the NuGet package Microsoft.Web.WebView2):
# where it is, and the shim mingw-w64 needs to compile against its WebView2.h.
#
# QUORVEX_WEBVIEW2_SDK: the unpacked package (the folder holding build/native); by default
# the environment's QUORVEX_WEBVIEW2_SDK, else ../shared/webview2-sdk beside the sources when
# it is there. The default build uses it only for tests (Microsoft's loader as the reference);
# QUORVEX_WEBVIEW2_LOADER=sdk builds the front end against it.
set(QUORVEX_WEBVIEW2_SDK "" CACHE PATH
    "Unpacked WebView2 SDK (Microsoft.Web.WebView2); empty: $ENV{QUORVEX_WEBVIEW2_SDK} or ../shared/webview2-sdk")
# Looked for at every configure, so that an SDK put in place later is found.
set(quorvex_sdk "${QUORVEX_WEBVIEW2_SDK}")
if(NOT quorvex_sdk AND DEFINED ENV{QUORVEX_WEBVIEW2_SDK})
  set(quorvex_sdk "$ENV{QUORVEX_WEBVIEW2_SDK}")
endif()
if(NOT quorvex_sdk AND EXISTS "${PROJECT_SOURCE_DIR}/../shared/webview2-sdk/build/native/include/WebView2.h")
  get_filename_component(quorvex_sdk "${PROJECT_SOURCE_DIR}/../shared/webview2-sdk" ABSOLUTE)
endif()
set(QUORVEX_WEBVIEW2_LOADER "engine" CACHE STRING
    "engine: our loader and engine; sdk: the SDK's WebView2Loader.dll; sdk-static: its static loader (MSVC)")
set_property(CACHE QUORVEX_WEBVIEW2_LOADER PROPERTY STRINGS engine sdk sdk-static)

set(QUORVEX_SDK_NATIVE "")
if(quorvex_sdk)
  set(QUORVEX_SDK_NATIVE "${quorvex_sdk}/build/native")
  foreach(file include/WebView2.h x64/WebView2Loader.dll x64/WebView2Loader.dll.lib)
    if(NOT EXISTS "${QUORVEX_SDK_NATIVE}/${file}")
      message(FATAL_ERROR "QUORVEX_WEBVIEW2_SDK: no build/native/${file} in ${quorvex_sdk}")
    endif()
  endforeach()
  message(STATUS "WebView2 SDK: ${quorvex_sdk}")
else()
  message(STATUS "WebView2 SDK not found (QUORVEX_WEBVIEW2_SDK, ../shared/webview2-sdk): its build and tests are skipped")
endif()
if(NOT QUORVEX_WEBVIEW2_LOADER STREQUAL "engine" AND NOT QUORVEX_SDK_NATIVE)
  message(FATAL_ERROR "QUORVEX_WEBVIEW2_LOADER=${QUORVEX_WEBVIEW2_LOADER} needs QUORVEX_WEBVIEW2_SDK")
endif()

# quorvex_webview2_sdk_shim(<folder>): writes into <folder> what mingw-w64 lacks for the
# SDK's WebView2.h: the EventToken.h it includes (mingw-w64 has eventtoken.h), and a
# WebView2.h that includes the SDK's and then declares the uuid of every interface in it
# (the header gives them as MIDL_INTERFACE only, which __uuidof does not see here).
function(quorvex_webview2_sdk_shim folder)
  file(WRITE "${folder}/EventToken.h.new"
       "// The SDK's WebView2.h includes EventToken.h; mingw-w64 ships it as eventtoken.h.\n"
       "#pragma once\n#include <eventtoken.h>\n")
  file(READ "${QUORVEX_SDK_NATIVE}/include/WebView2.h" header)
  string(REGEX MATCHALL "MIDL_INTERFACE\\(\"[0-9a-fA-F-]+\"\\)[ \t\r\n]+[A-Za-z0-9_]+" found "${header}")
  set(declarations "")
  foreach(entry IN LISTS found)
    string(REGEX REPLACE "MIDL_INTERFACE\\(\"([0-9a-fA-F-]+)\"\\)[ \t\r\n]+([A-Za-z0-9_]+)" "\\1;\\2" parts "${entry}")
    list(GET parts 0 uuid)
    list(GET parts 1 name)
    string(REPLACE "-" "" hex "${uuid}")
    string(LENGTH "${hex}" length)
    if(NOT length EQUAL 32)
      message(FATAL_ERROR "WebView2.h: unreadable uuid ${uuid} of ${name}")
    endif()
    string(SUBSTRING "${hex}" 0 8 data1)
    string(SUBSTRING "${hex}" 8 4 data2)
    string(SUBSTRING "${hex}" 12 4 data3)
    set(bytes "")
    foreach(at RANGE 16 30 2)
      string(SUBSTRING "${hex}" ${at} 2 byte)
      string(APPEND bytes ", 0x${byte}")
    endforeach()
    string(APPEND declarations "__CRT_UUID_DECL(${name}, 0x${data1}, 0x${data2}, 0x${data3}${bytes})\n")
  endforeach()
  list(LENGTH found count)
  if(count EQUAL 0)
    message(FATAL_ERROR "WebView2.h: no MIDL_INTERFACE found in ${QUORVEX_SDK_NATIVE}/include")
  endif()
  file(WRITE "${folder}/WebView2.h.new"
       "// Generated from the SDK's WebView2.h: the header itself, then the uuids of its ${count}\n"
       "// interfaces for mingw-w64's __uuidof.\n#pragma once\n#include_next <WebView2.h>\n\n"
       "#ifdef __CRT_UUID_DECL\n${declarations}#endif\n")
  foreach(name EventToken.h WebView2.h)
    file(COPY_FILE "${folder}/${name}.new" "${folder}/${name}" ONLY_IF_DIFFERENT)
    file(REMOVE "${folder}/${name}.new")
  endforeach()
endfunction()
