# Every build option of the project, in one place.
option(PELM_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(PELM_TSAN "Build everything with ThreadSanitizer" OFF)
option(PELM_BUILD_TESTS "Build the unit and integration tests" ON)
option(PELM_BUILD_BENCH "Build the benchmarks under bench/" ON)
option(PELM_BUILD_GUI "Build the desktop program (needs Qt 6)" OFF)
option(PELM_FUZZ "Build the libFuzzer harnesses (needs clang)" OFF)

if(PELM_SANITIZE AND PELM_TSAN)
    message(FATAL_ERROR "PELM_SANITIZE and PELM_TSAN cannot be combined")
endif()
