# Cross-compiling the Windows updater with Debian's mingw-w64 for i686.
set(_processor i686)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake")
