# The project's version (CMakeLists.txt, project(... VERSION ...)) is the one
# the build compiles in and fills into the manual page. Two files must carry
# it as text of their own: the metainfo, whose releases are a history with
# dates that only a person can write, and the interface's package.json, which
# npm reads as it stands. This fails when either names another version.
# Usage: cmake -DVERSION=x.y.z -DSOURCE_DIR=... -P version_in_one_place.cmake
set(problems "")

# AppStream lists the releases newest first: the first is the one being built.
file(READ "${SOURCE_DIR}/packaging/com.quilmor.app.metainfo.xml" metainfo)
if(metainfo MATCHES "<release[ \t\n]+version=\"([^\"]*)\"")
  if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    string(APPEND problems
           "packaging/com.quilmor.app.metainfo.xml: the newest release is ${CMAKE_MATCH_1}; add a <release version=\"${VERSION}\" date=\"...\"/> above it\n")
  endif()
else()
  string(APPEND problems "packaging/com.quilmor.app.metainfo.xml: no <release version=\"...\"> found\n")
endif()

file(READ "${SOURCE_DIR}/ui/package.json" package)
string(JSON ui_version ERROR_VARIABLE json_error GET "${package}" version)
if(json_error)
  string(APPEND problems "ui/package.json: ${json_error}\n")
elseif(NOT ui_version STREQUAL VERSION)
  string(APPEND problems "ui/package.json: \"version\" is ${ui_version}; make it ${VERSION}\n")
endif()

if(problems)
  message(FATAL_ERROR "The project's version is ${VERSION} (CMakeLists.txt), but\n${problems}")
endif()
message(STATUS "metainfo and ui/package.json name ${VERSION}")
