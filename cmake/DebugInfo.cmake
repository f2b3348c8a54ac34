# Line tables and function names are all that crash reports, minidump readers and sanitizer traces use; full
# debug information makes every object four times larger and the build a quarter slower.
# -DTOVRIN_FULL_DEBUG_INFO=ON keeps everything, for a debugger that shows local variables.
option(TOVRIN_FULL_DEBUG_INFO "Full debug information (local variables, types) in RelWithDebInfo builds" OFF)
if(NOT TOVRIN_FULL_DEBUG_INFO)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        set(tovrin_debug_level -gline-tables-only)
    else()
        set(tovrin_debug_level -g1)
    endif()
    foreach(language C CXX)
        string(REGEX REPLACE "(^| )-g( |$)" "\\1${tovrin_debug_level}\\2" CMAKE_${language}_FLAGS_RELWITHDEBINFO
               "${CMAKE_${language}_FLAGS_RELWITHDEBINFO}")
    endforeach()
endif()
