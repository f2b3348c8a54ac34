# Every compile goes through ccache when it is installed. The cache lies outside the clone (the user's cache
# folder), paths inside the clone are hashed relative to it and the build folder is left out, so a second clone
# on the same machine, or a tree built again from scratch, reuses the objects of the first.
option(TOVRIN_CCACHE "Compile through ccache when it is installed" ON)
find_program(TOVRIN_CCACHE_PROGRAM ccache)
if(NOT TOVRIN_CCACHE OR NOT TOVRIN_CCACHE_PROGRAM OR CMAKE_CXX_COMPILER_LAUNCHER)
    return()
endif()
if(DEFINED ENV{TOVRIN_CCACHE_DIR})
    set(tovrin_ccache_dir "$ENV{TOVRIN_CCACHE_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(tovrin_ccache_dir "$ENV{XDG_CACHE_HOME}/tovrin/ccache")
else()
    set(tovrin_ccache_dir "$ENV{HOME}/.cache/tovrin/ccache")
endif()
set(TOVRIN_CCACHE_SIZE "8G" CACHE STRING "Upper bound of the compiler cache's size")
# One small launcher file rather than a list of words, so the MinGW-w64 tree can take it too.
set(tovrin_ccache_launcher "${CMAKE_BINARY_DIR}/ccache-launcher")
file(CONFIGURE OUTPUT "${tovrin_ccache_launcher}" @ONLY CONTENT [=[#!/bin/sh
CCACHE_DIR='@tovrin_ccache_dir@' CCACHE_BASEDIR='@PROJECT_SOURCE_DIR@' CCACHE_NOHASHDIR=1 \
CCACHE_MAXSIZE='@TOVRIN_CCACHE_SIZE@' CCACHE_SLOPPINESS=include_file_mtime,include_file_ctime,time_macros \
exec '@TOVRIN_CCACHE_PROGRAM@' "$@"
]=])
file(CHMOD "${tovrin_ccache_launcher}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
set(CMAKE_C_COMPILER_LAUNCHER "${tovrin_ccache_launcher}")
set(CMAKE_CXX_COMPILER_LAUNCHER "${tovrin_ccache_launcher}")
message(STATUS "Compiler cache: ${tovrin_ccache_dir} (at most ${TOVRIN_CCACHE_SIZE})")
