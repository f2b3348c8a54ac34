# mold links the many test programs several times faster than the default linker; without it the default stays.
option(TOVRIN_MOLD "Link with mold when it is installed" ON)
find_program(TOVRIN_MOLD_PROGRAM NAMES mold ld.mold)
if(TOVRIN_MOLD AND TOVRIN_MOLD_PROGRAM)
    add_link_options(-fuse-ld=mold)
    message(STATUS "Linker: mold")
endif()
