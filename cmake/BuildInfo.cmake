# Build-time settings of the product, compiled into one generated header.
set(PELM_VERSION_TEXT "1.0.2" CACHE STRING "Version text sent in the Server header and shown in the window")
set(PELM_HOMEPAGE_URL "http://pelm.example.org/" CACHE STRING "Product homepage: redirect target, window caption and link")
set(PELM_FOOTER_TEXT "Pelm Portable Server" CACHE STRING "Footer text of the task panel")

set(PELM_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_info.h.in ${PELM_GENERATED_DIR}/build_info.h @ONLY)
