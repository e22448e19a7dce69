# 32-bit Windows build with mingw-w64 on a Debian host. The -posix compilers:
# the default win32 thread model has no std::thread, std::mutex or
# std::condition_variable.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KORB_MINGW_TARGET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KORB_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORB_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${KORB_MINGW_TARGET}-windres)
set(CMAKE_OBJDUMP ${KORB_MINGW_TARGET}-objdump)

# Programs and modules need nothing beside themselves but what every Windows
# installation has: the C and C++ run-times and winpthreads go in statically
# (-static-libgcc -static-libstdc++ alone still import libwinpthread-1.dll).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# The libraries that scripts/mingw-deps cross-built from Debian's sources.
set(KORB_DEPS_CACHE "$ENV{KORB_DEPS_CACHE}")
if(NOT KORB_DEPS_CACHE)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(KORB_DEPS_CACHE "$ENV{XDG_CACHE_HOME}/korb-deps")
  else()
    set(KORB_DEPS_CACHE "$ENV{HOME}/.cache/korb-deps")
  endif()
endif()
# The project checks that they are there (the libraries' own builds use this
# file too, before there are any).
set(KORB_DEPS_PREFIXES "")
# The list this checkout's scripts/mingw-deps wrote (other checkouts may
# share the cache with other tables), else the last one written.
file(SHA256 "${CMAKE_CURRENT_LIST_DIR}/../scripts/mingw-deps" deps_script_hash)
string(SUBSTRING "${deps_script_hash}" 0 12 deps_script_hash)
set(KORB_DEPS_FILE "${KORB_DEPS_CACHE}/${KORB_MINGW_TARGET}/deps-${deps_script_hash}.cmake")
if(NOT EXISTS "${KORB_DEPS_FILE}")
  set(KORB_DEPS_FILE "${KORB_DEPS_CACHE}/${KORB_MINGW_TARGET}/deps.cmake")
endif()
if(EXISTS "${KORB_DEPS_FILE}")
  include("${KORB_DEPS_FILE}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${KORB_MINGW_TARGET} ${KORB_DEPS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the cross-built libraries' files.
set(pc_dirs "")
foreach(prefix IN LISTS KORB_DEPS_PREFIXES)
  list(APPEND pc_dirs "${prefix}/lib/pkgconfig")
endforeach()
list(JOIN pc_dirs ":" pc_path)
set(ENV{PKG_CONFIG_LIBDIR} "${pc_path}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
