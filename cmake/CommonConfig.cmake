# One place for the language level, Qt strictness and warnings; every target links it.
add_library(snapcomber_options INTERFACE)
target_compile_features(snapcomber_options INTERFACE cxx_std_20)
target_compile_definitions(snapcomber_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_CAST_FROM_BYTEARRAY
    QT_USE_QSTRINGBUILDER
    QT_STRICT_ITERATORS
    QT_NO_KEYWORDS)
target_compile_options(snapcomber_options INTERFACE
    -Wall -Wextra -pedantic -Wold-style-cast -Wnon-virtual-dtor
    -Woverloaded-virtual -Wshadow -Wcast-qual)
if(SNAPCOMBER_WERROR)
    target_compile_options(snapcomber_options INTERFACE -Werror)
endif()

# A build of everything with AddressSanitizer and UndefinedBehaviorSanitizer; any report is fatal.
option(SNAPCOMBER_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(SNAPCOMBER_SANITIZE)
    set(snapcomber_sanitize_flags
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_compile_options(snapcomber_options INTERFACE ${snapcomber_sanitize_flags})
    target_link_options(snapcomber_options INTERFACE ${snapcomber_sanitize_flags})
endif()

# Coverage instrumentation for libFuzzer targets (clang only); fuzz/ then holds the targets.
option(SNAPCOMBER_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)
if(SNAPCOMBER_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "SNAPCOMBER_FUZZ needs clang (e.g. -DCMAKE_CXX_COMPILER=clang++-14)")
    endif()
    set(snapcomber_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined
        -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_compile_options(snapcomber_options INTERFACE ${snapcomber_fuzz_flags})
    target_link_options(snapcomber_options INTERFACE -fsanitize=address,undefined)
endif()
