# Values chosen at build time; there is no run-time configuration.
# The user chooses the search service in the window; this names the one chosen when it opens.
set(SNAPCOMBER_SEARCH_SERVICE "bing" CACHE STRING
    "Search service chosen when the window opens: bing, wikimedia, openverse or classic")
set_property(CACHE SNAPCOMBER_SEARCH_SERVICE PROPERTY STRINGS bing wikimedia openverse classic)
if(NOT SNAPCOMBER_SEARCH_SERVICE MATCHES "^(bing|wikimedia|openverse|classic)$")
    message(FATAL_ERROR "SNAPCOMBER_SEARCH_SERVICE must be bing, wikimedia, openverse or classic, "
                        "not '${SNAPCOMBER_SEARCH_SERVICE}'")
endif()
set(SNAPCOMBER_SEARCH_HOST "www.google.com" CACHE STRING "Host name of the classic image-search service")
set(SNAPCOMBER_BING_BASE "https://www.bing.com" CACHE STRING "Scheme and host of the bing image-search service")
set(SNAPCOMBER_WIKIMEDIA_BASE "https://commons.wikimedia.org" CACHE STRING
    "Scheme and host of the Wikimedia Commons API")
set(SNAPCOMBER_OPENVERSE_BASE "https://api.openverse.org" CACHE STRING "Scheme and host of the Openverse API")
set(SNAPCOMBER_RLS_TAG "org.snapcomber" CACHE STRING "Browser release tag sent in the rls parameter")
set(SNAPCOMBER_WEB_PAGE "https://snapcomber.org/" CACHE STRING "Address of the program's web page")

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in
               ${CMAKE_BINARY_DIR}/generated/BuildSettings.h @ONLY)
add_library(snapcomber_settings INTERFACE)
target_include_directories(snapcomber_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
