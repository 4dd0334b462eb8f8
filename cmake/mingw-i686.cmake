# Cross build of the 32-bit Windows DLL (Rowvault.dll) with Debian's
# mingw-w64 i686 compilers:
#   cmake -S . -B build-mingw -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
# The runtime is linked statically, so the DLL and the test host need no DLL
# but Windows' own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ROWVAULT_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ROWVAULT_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${ROWVAULT_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${ROWVAULT_MINGW_PREFIX}-windres)

# Libraries and headers come from the target's tree only (zlib for mingw is
# libz-mingw-w64-dev there); programs run at build time are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${ROWVAULT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and (for the posix thread model) winpthread inside the
# binary: no libgcc_s_*.dll, libstdc++-6.dll or libwinpthread-1.dll beside it.
set(ROWVAULT_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " ${ROWVAULT_STATIC_RUNTIME}")
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " ${ROWVAULT_STATIC_RUNTIME} -Wl,--kill-at")
string(APPEND CMAKE_MODULE_LINKER_FLAGS_INIT " ${ROWVAULT_STATIC_RUNTIME} -Wl,--kill-at")
# Release binaries without the symbol table and the static runtime's debug
# sections (1.9 MB instead of 3.2 MB).
foreach(config RELEASE MINSIZEREL)
  string(APPEND CMAKE_EXE_LINKER_FLAGS_${config}_INIT " -s")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS_${config}_INIT " -s")
endforeach()
