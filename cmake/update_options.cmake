# The self-update's trust anchors are build options, checked here so that a
# mistyped key stops the configure instead of every update at run time.
set(QUILMOR_UPDATE_FEED "https://downloads.quilmor.gg/launcher/latest.json"
    CACHE STRING "Address of the launcher's update feed")
set(QUILMOR_UPDATE_PUBKEY ""
    CACHE STRING "minisign public key (the key line, \"RW…\") that signs launcher updates; empty: no self-update")
option(QUILMOR_TESTING_BUILD "Honour QUILMOR_UPDATE_FEED and QUILMOR_UPDATE_PUBKEY from the environment (tests only)" OFF)

if(NOT QUILMOR_UPDATE_FEED MATCHES "^https?://[^\"\\\\ ]+$")
  message(FATAL_ERROR "QUILMOR_UPDATE_FEED must be an http(s) address without quotes, backslashes or spaces: "
                      "'${QUILMOR_UPDATE_FEED}'")
endif()

if(NOT QUILMOR_UPDATE_PUBKEY STREQUAL "")
  # Only the characters of a Base64 key line can reach the generated header.
  if(NOT QUILMOR_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/=]+$")
    message(FATAL_ERROR "QUILMOR_UPDATE_PUBKEY is not a minisign key line (Base64, \"RW…\"): "
                        "'${QUILMOR_UPDATE_PUBKEY}'")
  endif()
  # Parsed by the launcher's own code; remembered per key, so a reconfigure
  # with the same key costs nothing.
  if(NOT QUILMOR_UPDATE_PUBKEY STREQUAL QUILMOR_UPDATE_PUBKEY_CHECKED)
    try_run(key_run key_compiled ${CMAKE_BINARY_DIR}/check_update_key
      SOURCES ${PROJECT_SOURCE_DIR}/cmake/check_update_key.cpp
              ${PROJECT_SOURCE_DIR}/src/os/minisign.cpp ${PROJECT_SOURCE_DIR}/src/os/sys_error.cpp
              ${PROJECT_SOURCE_DIR}/src/os/text.cpp
      CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}/src"
      CXX_STANDARD 20
      LINK_LIBRARIES OpenSSL::Crypto
      COMPILE_OUTPUT_VARIABLE key_compile_output
      RUN_OUTPUT_VARIABLE key_message
      ARGS ${QUILMOR_UPDATE_PUBKEY})
    if(NOT key_compiled)
      message(FATAL_ERROR "Could not build the update key check:\n${key_compile_output}")
    endif()
    if(NOT key_run EQUAL 0)
      message(FATAL_ERROR "QUILMOR_UPDATE_PUBKEY is not a usable update key: ${key_message}")
    endif()
    set(QUILMOR_UPDATE_PUBKEY_CHECKED "${QUILMOR_UPDATE_PUBKEY}" CACHE INTERNAL "The update key last found usable")
  endif()
endif()

if(QUILMOR_TESTING_BUILD)
  set(QUILMOR_TESTING_BUILD_CXX true)
else()
  set(QUILMOR_TESTING_BUILD_CXX false)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/build_config.hpp.in ${PROJECT_BINARY_DIR}/generated/os/build_config.hpp @ONLY)
