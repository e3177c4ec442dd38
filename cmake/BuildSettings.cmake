# Values chosen at build time; there is no run-time configuration.
set(SNAPCOMBER_SEARCH_HOST "www.google.com" CACHE STRING "Host name of the image-search service")
set(SNAPCOMBER_RLS_TAG "org.snapcomber" CACHE STRING "Browser release tag sent in the rls parameter")
set(SNAPCOMBER_WEB_PAGE "https://snapcomber.org/" CACHE STRING "Address of the program's web page")

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in
               ${CMAKE_BINARY_DIR}/generated/BuildSettings.h @ONLY)
add_library(snapcomber_settings INTERFACE)
target_include_directories(snapcomber_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
