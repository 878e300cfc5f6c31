# Microsoft's WebView2 SDK (the native part of the NuGet package Microsoft.Web.WebView2):
# where it is, and the shim mingw-w64 needs to compile against its WebView2.h.
#
# Where the SDK is: one rule, here, which tools/run-tests reads back from the default build's
# cache (QUORVEX_WEBVIEW2_SDK_FOUND) and hands to the SDK build. The folder is the cache's
# QUORVEX_WEBVIEW2_SDK (the unpacked package, the folder holding build/native), else the
# environment's, else ../shared/webview2-sdk beside the sources; a folder named by either of
# the first two is the only one looked at. It is the SDK when build/native holds the header,
# the loader and its import library; else there is none, and the tests that need it are listed
# as skipped. QUORVEX_REQUIRE_SDK=1 (cache or environment) makes a missing SDK an error. The
# default build uses the SDK only for tests (Microsoft's loader as the reference);
# QUORVEX_WEBVIEW2_LOADER=sdk builds the front end against it.
set(QUORVEX_WEBVIEW2_SDK "" CACHE PATH
    "Unpacked WebView2 SDK (Microsoft.Web.WebView2); empty: $ENV{QUORVEX_WEBVIEW2_SDK} or ../shared/webview2-sdk")
set(QUORVEX_REQUIRE_SDK "" CACHE STRING "1: a missing WebView2 SDK stops the configure step (so does the environment's)")
# Looked for at every configure, so that an SDK put in place later is found.
set(quorvex_sdk "${QUORVEX_WEBVIEW2_SDK}")
if(NOT quorvex_sdk)
  set(quorvex_sdk "$ENV{QUORVEX_WEBVIEW2_SDK}")
endif()
if(NOT quorvex_sdk)
  set(quorvex_sdk "${PROJECT_SOURCE_DIR}/../shared/webview2-sdk")
endif()
get_filename_component(quorvex_sdk "${quorvex_sdk}" ABSOLUTE)
set(QUORVEX_WEBVIEW2_LOADER "engine" CACHE STRING
    "engine: our loader and engine; sdk: the SDK's WebView2Loader.dll; sdk-static: its static loader (MSVC)")
set_property(CACHE QUORVEX_WEBVIEW2_LOADER PROPERTY STRINGS engine sdk sdk-static)

set(QUORVEX_SDK_NATIVE "${quorvex_sdk}/build/native")
set(quorvex_sdk_missing "")
foreach(file include/WebView2.h x64/WebView2Loader.dll x64/WebView2Loader.dll.lib)
  if(NOT EXISTS "${QUORVEX_SDK_NATIVE}/${file}")
    list(APPEND quorvex_sdk_missing "build/native/${file}")
  endif()
endforeach()
if(quorvex_sdk_missing)
  set(QUORVEX_SDK_NATIVE "")
  list(JOIN quorvex_sdk_missing ", " quorvex_sdk_missing)
  set(quorvex_sdk_absent "no WebView2 SDK in ${quorvex_sdk} (no ${quorvex_sdk_missing}; QUORVEX_WEBVIEW2_SDK names another folder)")
  if(QUORVEX_REQUIRE_SDK STREQUAL "1" OR "$ENV{QUORVEX_REQUIRE_SDK}" STREQUAL "1")
    message(FATAL_ERROR "QUORVEX_REQUIRE_SDK=1: ${quorvex_sdk_absent}")
  endif()
  message(STATUS "${quorvex_sdk_absent}: the SDK build and its tests are skipped")
  set(quorvex_sdk "")
  # The reason the tests that need the SDK give for their skip.
  set(QUORVEX_SDK_ABSENT "${quorvex_sdk_absent}")
else()
  message(STATUS "WebView2 SDK: ${quorvex_sdk}")
endif()
set(QUORVEX_WEBVIEW2_SDK_FOUND "${quorvex_sdk}" CACHE INTERNAL "The SDK folder this configure found; empty: none")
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
