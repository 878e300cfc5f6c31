# Authenticode signing of the release files, on when a certificate is configured:
# QUORVEX_SIGN_PKCS12 (a .pfx/.p12 file), QUORVEX_SIGN_PASSWORD_FILE (a file holding its
# password) and optionally QUORVEX_SIGN_TIMESTAMP_URL (an RFC 3161 timestamp server), as
# cache variables or environment variables of the same names at configure time. Only paths
# and the URL are kept; the password stays in its file, which osslsigncode reads itself.
# quorvex_sign_after_build(target) signs a target's file in place once it is linked.
# The environment gives the first value; the cache keeps it from then on.
set(QUORVEX_SIGN_PKCS12 "$ENV{QUORVEX_SIGN_PKCS12}" CACHE FILEPATH
    "PKCS#12 certificate to sign quorvex.exe and the MSI with; empty: unsigned")
set(QUORVEX_SIGN_PASSWORD_FILE "$ENV{QUORVEX_SIGN_PASSWORD_FILE}" CACHE FILEPATH
    "File holding the certificate's password")
set(QUORVEX_SIGN_TIMESTAMP_URL "$ENV{QUORVEX_SIGN_TIMESTAMP_URL}" CACHE STRING
    "RFC 3161 timestamp server for the signatures; empty: none")

set(QUORVEX_SIGNING OFF)
if(QUORVEX_SIGN_PKCS12)
  foreach(name PKCS12 PASSWORD_FILE)
    if(NOT QUORVEX_SIGN_${name})
      message(FATAL_ERROR "QUORVEX_SIGN_PKCS12 is set: QUORVEX_SIGN_PASSWORD_FILE must name the file that holds its password")
    endif()
    if(NOT IS_ABSOLUTE "${QUORVEX_SIGN_${name}}")
      message(FATAL_ERROR "QUORVEX_SIGN_${name} must be an absolute path: ${QUORVEX_SIGN_${name}}")
    endif()
  endforeach()
  find_program(QUORVEX_OSSLSIGNCODE osslsigncode)
  find_program(QUORVEX_OPENSSL openssl)
  if(NOT QUORVEX_OSSLSIGNCODE OR NOT QUORVEX_OPENSSL)
    message(FATAL_ERROR "QUORVEX_SIGN_PKCS12 is set, but osslsigncode or openssl is missing (tools/install-packages installs both)")
  endif()
  set(QUORVEX_SIGN_COMMAND ${CMAKE_COMMAND} -DPKCS12=${QUORVEX_SIGN_PKCS12}
      -DPASSWORD_FILE=${QUORVEX_SIGN_PASSWORD_FILE} -DTIMESTAMP_URL=${QUORVEX_SIGN_TIMESTAMP_URL}
      -DOSSLSIGNCODE=${QUORVEX_OSSLSIGNCODE} -DOPENSSL=${QUORVEX_OPENSSL})
  set(QUORVEX_SIGN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/sign-file.cmake)
  # A certificate that cannot be used fails here already, not only at the first link.
  function(quorvex_check_certificate)
    set(FILE "")
    set(PKCS12 ${QUORVEX_SIGN_PKCS12})
    set(PASSWORD_FILE ${QUORVEX_SIGN_PASSWORD_FILE})
    set(OSSLSIGNCODE ${QUORVEX_OSSLSIGNCODE})
    set(OPENSSL ${QUORVEX_OPENSSL})
    include(${QUORVEX_SIGN_SCRIPT})
  endfunction()
  quorvex_check_certificate()
  set(QUORVEX_SIGNING ON)
  if(QUORVEX_SIGN_TIMESTAMP_URL)
    message(STATUS "Signing with ${QUORVEX_SIGN_PKCS12}, timestamped by ${QUORVEX_SIGN_TIMESTAMP_URL}")
  else()
    message(STATUS "Signing with ${QUORVEX_SIGN_PKCS12} without a timestamp: the signatures "
                   "hold only while the certificate is valid (set QUORVEX_SIGN_TIMESTAMP_URL)")
  endif()
endif()

function(quorvex_sign_after_build target)
  if(QUORVEX_SIGNING)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${QUORVEX_SIGN_COMMAND} -DFILE=$<TARGET_FILE:${target}> -P ${QUORVEX_SIGN_SCRIPT}
      COMMENT "Signing $<TARGET_FILE_NAME:${target}>"
      VERBATIM)
  endif()
endfunction()
