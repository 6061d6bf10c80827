# Cross-compiling the Windows updater with Debian's mingw-w64 for x86_64.
set(_processor x86_64)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake")
