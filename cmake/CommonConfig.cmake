# One place for the language level, Qt strictness and warnings; every target links it.
add_library(snapcomber_options INTERFACE)
target_compile_features(snapcomber_options INTERFACE cxx_std_20)
target_compile_definitions(snapcomber_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_KEYWORDS)
target_compile_options(snapcomber_options INTERFACE
    -Wall -Wextra -pedantic -Wold-style-cast -Wnon-virtual-dtor
    -Woverloaded-virtual -Wshadow -Wcast-qual)
if(SNAPCOMBER_WERROR)
    target_compile_options(snapcomber_options INTERFACE -Werror)
endif()
