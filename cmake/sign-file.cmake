# Signs one PE file or MSI package with Authenticode (osslsigncode, SHA-256), in place.
# cmake -DFILE=... -DPKCS12=... -DPASSWORD_FILE=... [-DTIMESTAMP_URL=...] -DOSSLSIGNCODE=...
#       -DOPENSSL=... -P sign-file.cmake
# Without FILE it only checks the certificate: cmake/signing.cmake includes it so to fail at
# configure time already.
# The password never passes through here: both tools read it from PASSWORD_FILE.
# A certificate that cannot be used, or a failed signature, removes FILE: an unsigned file
# must never lie where the signed one is expected.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

function(sign_fail text)
  if(FILE)
    file(REMOVE "${FILE}" "${FILE}.signing")
    string(APPEND text "\n${FILE} was removed, unsigned.")
  endif()
  message(FATAL_ERROR "${text}")
endfunction()

foreach(name PKCS12 PASSWORD_FILE OSSLSIGNCODE OPENSSL)
  if(NOT ${name})
    sign_fail("sign-file.cmake: ${name} is not given")
  endif()
endforeach()
foreach(name PKCS12 PASSWORD_FILE)
  if(NOT EXISTS "${${name}}" OR IS_DIRECTORY "${${name}}")
    sign_fail("QUORVEX_SIGN_${name}: cannot read ${${name}}: there is no such file")
  endif()
endforeach()

# The certificate alone (public) goes from the first command to the second, which says
# whether it is still valid; nothing is written to disk.
# Windows' own exports may use ciphers OpenSSL 3 keeps in its legacy provider.
foreach(legacy "" -legacy)
  execute_process(
    COMMAND "${OPENSSL}" pkcs12 ${legacy} -in "${PKCS12}" -passin "file:${PASSWORD_FILE}"
            -nokeys -clcerts
    COMMAND "${OPENSSL}" x509 -noout -subject -enddate -checkend 0
    RESULTS_VARIABLE results OUTPUT_VARIABLE certificate ERROR_VARIABLE errors)
  list(GET results 0 read_result)
  if(read_result EQUAL 0 OR NOT errors MATCHES "unsupported")
    break()
  endif()
endforeach()
list(GET results 0 read_result)
list(GET results 1 valid_result)
string(STRIP "${errors}" errors)
if(NOT read_result EQUAL 0)
  if(errors MATCHES "[Mm]ac verify|invalid password")
    sign_fail("QUORVEX_SIGN_PKCS12: wrong password for ${PKCS12} (read from ${PASSWORD_FILE})")
  elseif(errors MATCHES "[Cc]an't open|[Cc]ould not open|Permission denied")
    string(REGEX MATCH "^[^\n]*" first "${errors}")
    sign_fail("QUORVEX_SIGN_PKCS12: cannot read ${PKCS12} or ${PASSWORD_FILE}: ${first}")
  endif()
  sign_fail("QUORVEX_SIGN_PKCS12: cannot read ${PKCS12} as a PKCS#12 certificate with its key")
endif()
string(REGEX MATCH "notAfter=([^\n]*)" found_end "${certificate}")
set(end_date "${CMAKE_MATCH_1}")
string(REGEX MATCH "subject=([^\n]*)" found_subject "${certificate}")
set(subject "${CMAKE_MATCH_1}")
if(NOT found_end)
  sign_fail("QUORVEX_SIGN_PKCS12: ${PKCS12} holds no certificate for its key")
endif()
if(NOT valid_result EQUAL 0)
  sign_fail("QUORVEX_SIGN_PKCS12: the certificate in ${PKCS12} (${subject}) expired on ${end_date}")
endif()
if(NOT FILE)
  return()
endif()

set(command "${OSSLSIGNCODE}" sign -pkcs12 "${PKCS12}" -readpass "${PASSWORD_FILE}" -h sha256
            -n Quorvex)
if(TIMESTAMP_URL)
  list(APPEND command -ts "${TIMESTAMP_URL}")
endif()
file(REMOVE "${FILE}.signing")
execute_process(COMMAND ${command} -in "${FILE}" -out "${FILE}.signing"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT EXISTS "${FILE}.signing")
  string(STRIP "${output}" output)
  sign_fail("osslsigncode could not sign ${FILE} with ${PKCS12}:\n${output}")
endif()
file(RENAME "${FILE}.signing" "${FILE}")
get_filename_component(name "${FILE}" NAME)
if(TIMESTAMP_URL)
  message(STATUS "Signed ${name} (${subject}), timestamped by ${TIMESTAMP_URL}")
else()
  message(STATUS "Signed ${name} (${subject}), without a timestamp")
endif()
