# Compile settings shared by every target of the project.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
# GIO moves deleted items to the desktop trash (g_file_trash); the engine cannot delete without it.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
set(PELM_HAVE_GIO ON)

add_library(pelm_common INTERFACE)
target_compile_options(pelm_common INTERFACE -Wall -Wextra -Wpedantic)
target_compile_definitions(pelm_common INTERFACE _FILE_OFFSET_BITS=64)

if(PELM_SANITIZE)
    set(_pelm_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(pelm_common INTERFACE ${_pelm_san})
    target_link_options(pelm_common INTERFACE ${_pelm_san})
endif()
if(PELM_TSAN)
    target_compile_options(pelm_common INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(pelm_common INTERFACE -fsanitize=thread)
endif()
if(PELM_FUZZ)
    # The harnesses need libFuzzer, which only clang provides. The engine is built for coverage
    # feedback (fuzzer-no-link) and with the same sanitizers, so that a bad read inside it is a
    # finding; every sanitizer report ends the run.
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "PELM_FUZZ needs clang: configure with CC=clang CXX=clang++ (fuzz/run.sh does)")
    endif()
    if(PELM_TSAN)
        message(FATAL_ERROR "PELM_FUZZ and PELM_TSAN cannot be combined")
    endif()
    target_compile_options(pelm_common INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                                 -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(pelm_common INTERFACE -fsanitize=address,undefined)
endif()
