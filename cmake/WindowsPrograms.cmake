# The programs built for Windows, when the MinGW-w64 cross compiler is installed: the launcher's helper that
# reads a Windows server's version inside Wine, and the Windows build of the stand-in server. They land in
# bin/ beside the Linux programs. TOVRIN_WINDOWS_PROGRAMS tells the tests whether they exist.
find_program(TOVRIN_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix)
set(TOVRIN_WINDOWS_PROGRAMS OFF)
if(NOT TOVRIN_MINGW_CXX)
    message(STATUS "MinGW-w64 (g++-mingw-w64-x86-64) not found: no Windows programs, the Wine tests skip")
    return()
endif()
set(TOVRIN_WINDOWS_PROGRAMS ON)
include(ExternalProject)
ExternalProject_Add(windows_programs
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/windows
    BINARY_DIR ${CMAKE_BINARY_DIR}/windows
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/MinGW-w64.cmake
        -DCMAKE_CXX_COMPILER=${TOVRIN_MINGW_CXX}
        -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
        -DTOVRIN_SOURCE_DIR=${CMAKE_SOURCE_DIR}
        -DTOVRIN_OUTPUT_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD OFF)
# The helper travels with the program; the stand-ins are for the tests only. Not an executable for Linux.
install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/tovrin-wine-version.exe DESTINATION lib/tovrin)
