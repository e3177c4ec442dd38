# Values chosen at build time; there is no run-time configuration.
set(SNAPCOMBER_SEARCH_SERVICE "classic" CACHE STRING "Image-search service the program asks: classic or bing")
set_property(CACHE SNAPCOMBER_SEARCH_SERVICE PROPERTY STRINGS classic bing)
if(NOT SNAPCOMBER_SEARCH_SERVICE MATCHES "^(classic|bing)$")
    message(FATAL_ERROR "SNAPCOMBER_SEARCH_SERVICE must be classic or bing, not '${SNAPCOMBER_SEARCH_SERVICE}'")
endif()
set(SNAPCOMBER_SEARCH_HOST "www.google.com" CACHE STRING "Host name of the classic image-search service")
set(SNAPCOMBER_BING_BASE "https://www.bing.com" CACHE STRING "Scheme and host of the bing image-search service")
set(SNAPCOMBER_RLS_TAG "org.snapcomber" CACHE STRING "Browser release tag sent in the rls parameter")
set(SNAPCOMBER_WEB_PAGE "https://snapcomber.org/" CACHE STRING "Address of the program's web page")

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in
               ${CMAKE_BINARY_DIR}/generated/BuildSettings.h @ONLY)
add_library(snapcomber_settings INTERFACE)
target_include_directories(snapcomber_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
