# The body of both mingw-w64 toolchain files; they set _processor first.
#
# Debian's win32-thread compilers: the program starts no threads, and the posix-thread runtime
# would add about 32 KB to the executable. The C and C++ runtimes are linked statically so that
# the executable needs only the DLLs that every Windows installation has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${_processor})

set(_prefix ${_processor}-w64-mingw32)
set(CMAKE_C_COMPILER ${_prefix}-gcc-win32)
set(CMAKE_CXX_COMPILER ${_prefix}-g++-win32)
set(CMAKE_RC_COMPILER ${_prefix}-windres)
set(CMAKE_AR ${_prefix}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${_prefix}-ranlib CACHE FILEPATH "Ranlib")

set(CMAKE_FIND_ROOT_PATH /usr/${_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Each function and object in its own section, so that the linker drops what nothing uses.
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
# No time stamp in the PE header, so that the same sources give the same executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -Wl,--gc-sections -Wl,--no-insert-timestamp")
