# Cross build for 64-bit Windows with Debian's MinGW-w64 compiler (posix thread model, which
# the C++ runtime's once/mutex support and libgomp need).
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DVORN_WIN_DEPS=/path/to/cross/prefix
# VORN_WIN_DEPS is the prefix holding libmpg123 built for the same target (tools/windows-build.sh
# makes one); pkg-config looks only there, never at the build machine's own libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VORN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VORN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VORN_MINGW_TRIPLE}-windres)

set(VORN_WIN_DEPS "" CACHE PATH "Prefix of the libraries cross-built for the target (libmpg123)")
set(CMAKE_FIND_ROOT_PATH /usr/${VORN_MINGW_TRIPLE} ${VORN_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# try_compile projects read this file again: hand them the prefix too, or they would point
# pkg-config elsewhere for the whole configure run.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORN_WIN_DEPS)
if(VORN_WIN_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${VORN_WIN_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Self-contained binaries: the C++ runtime, libgomp and winpthreads are linked in, so vorn.exe
# and libvorn.dll need no MinGW DLLs beside them. FindOpenMP links libgomp by path and would
# take the DLL's import library: point it at the static archive.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libgomp.a
  OUTPUT_VARIABLE VORN_MINGW_GOMP OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(IS_ABSOLUTE "${VORN_MINGW_GOMP}" AND EXISTS "${VORN_MINGW_GOMP}")
  set(OpenMP_gomp_LIBRARY "${VORN_MINGW_GOMP}" CACHE FILEPATH "libgomp (static)")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
