# Run at build time: refuses a missing or stale interface build, then lists
# every file of dist/ in a GResource description for glib-compile-resources.
# Arguments: UI_DIR (the interface project), XML (the description to write),
# WINDOW_ICON (the raster window and tray icon, embedded under /shell).
set(dist ${UI_DIR}/dist)
set(hint "build it with: cd ${UI_DIR} && npm ci && npm run build (./dev build does this)")

if(NOT EXISTS ${dist}/index.html)
  message(FATAL_ERROR "The interface document is missing: ${dist}/index.html does not exist; ${hint}")
endif()

file(GLOB_RECURSE dist_files RELATIVE ${dist} ${dist}/*)
list(SORT dist_files)

# The oldest file of the build against the newest source: any source edited
# after the build began means dist/ does not show it.
set(oldest_built "")
foreach(f IN LISTS dist_files)
  file(TIMESTAMP ${dist}/${f} t "%s" UTC)
  if(oldest_built STREQUAL "" OR t LESS oldest_built)
    set(oldest_built ${t})
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/ui_sources.cmake)
quilmor_ui_sources(sources ${UI_DIR})
foreach(s IN LISTS sources)
  file(TIMESTAMP ${s} t "%s" UTC)
  if(t GREATER oldest_built)
    file(RELATIVE_PATH rel ${UI_DIR} ${s})
    message(FATAL_ERROR "The interface document is stale: ${rel} is newer than ${dist}; ${hint}")
  endif()
endforeach()

set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/app\">\n")
foreach(f IN LISTS dist_files)
  string(REPLACE "&" "&amp;" e "${f}")
  string(REPLACE "<" "&lt;" e "${e}")
  string(REPLACE ">" "&gt;" e "${e}")
  string(APPEND xml "    <file>${e}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n")
# The window and tray icon as a raster image: an SVG icon would make GdkPixbuf
# load librsvg into the launcher process only to draw it once.
get_filename_component(icon_name ${WINDOW_ICON} NAME)
string(APPEND xml "  <gresource prefix=\"/shell\">\n    <file alias=\"quilmor.png\">${icon_name}</file>\n  </gresource>\n")
string(APPEND xml "</gresources>\n")
file(WRITE ${XML} "${xml}")
