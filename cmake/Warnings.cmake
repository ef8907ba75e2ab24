add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(KORVEL_WERROR)
    add_compile_options(-Werror)
endif()

set(KORVEL_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")
if(KORVEL_SANITIZE)
    add_compile_options(-fsanitize=${KORVEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${KORVEL_SANITIZE})
endif()

# g++ 12 reports false -Wrestrict overlaps inside std::string at -O2 and above (GCC bug 105329, fixed in g++ 13).
# Drop this when the compiler moves past 12.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>)
endif()
