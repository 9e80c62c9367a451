# The API server's origin is joined with absolute paths ("/api/sync/push"), so a port, a path or
# a trailing slash would make every address wrong. Checked at configure time, and runnable on
# its own for the build's tests:
#   cmake -DLUMENWICK_API_BASE_URL=<url> [-DLUMENWICK_TEST_LOOPBACK_API=ON]
#         [-DCMAKE_BUILD_TYPE=Release] -P cmake/ApiBaseUrl.cmake

function(lumenwick_check_api_base_url url loopback build_type)
  if(loopback AND build_type STREQUAL "Release")
    message(FATAL_ERROR "LUMENWICK_TEST_LOOPBACK_API is for end-to-end test builds, never for "
      "a Release build")
  endif()
  if(url MATCHES "^https://[A-Za-z0-9.-]+$")
    return()
  endif()
  if(loopback AND url MATCHES "^http://127\\.0\\.0\\.1:([1-9][0-9]*)$")
    if(CMAKE_MATCH_1 LESS_EQUAL 65535)
      return()
    endif()
  endif()
  set(rule "LUMENWICK_API_BASE_URL must match ^https://[A-Za-z0-9.-]+$: \"https://\" and a host \
name, with no port, no path and no trailing slash")
  if(loopback)
    string(APPEND rule "; with LUMENWICK_TEST_LOOPBACK_API also http://127.0.0.1:<port>")
  endif()
  message(FATAL_ERROR "${rule}. It is \"${url}\".")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  lumenwick_check_api_base_url("${LUMENWICK_API_BASE_URL}" "${LUMENWICK_TEST_LOOPBACK_API}"
    "${CMAKE_BUILD_TYPE}")
endif()
