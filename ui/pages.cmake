# The pages as the core packs them. Every file under ui/ is staged in KORVEL_PAGE_SOURCES_DIR with the start page's
# content policy and the pages' host module filled in from the host settings, beside the generated glyph tables and
# fonts; the page bundler then packs the staged module graph into one script and the sheets into one sheet in
# KORVEL_PAGES_DIR (tools/pages/bundle.mjs), which the core packs. configure_file makes CMake re-run when any page
# file changes.
set(KORVEL_IPC_ORIGIN "http://ipc.localhost" CACHE STRING "Web-view host IPC origin named by the pages' content policy")
set(KORVEL_COVERS_ORIGIN "covers://localhost" CACHE STRING "Page-side origin of the covers image scheme")
set(KORVEL_PAGE_SOURCES_DIR ${CMAKE_BINARY_DIR}/generated/ui-sources)
set(KORVEL_PAGES_DIR ${CMAKE_BINARY_DIR}/generated/ui)

# Staged afresh, so a page file removed from ui/ is not bundled or packed from an earlier run.
file(REMOVE_RECURSE ${KORVEL_PAGE_SOURCES_DIR})
file(GLOB_RECURSE korvel_page_files RELATIVE ${CMAKE_CURRENT_LIST_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*)
list(REMOVE_ITEM korvel_page_files pages.cmake index.html.in core/hosts.js.in)
foreach(korvel_page_file IN LISTS korvel_page_files)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${korvel_page_file} ${KORVEL_PAGE_SOURCES_DIR}/${korvel_page_file} COPYONLY)
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/index.html.in ${KORVEL_PAGE_SOURCES_DIR}/index.html @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/core/hosts.js.in ${KORVEL_PAGE_SOURCES_DIR}/core/hosts.js @ONLY)

# Glyph tables, fonts and their notices come from the pinned npm packages; a package that lacks a drawing fails
# the configure step rather than shipping the "info" fallback in its place.
find_program(KORVEL_NODE node REQUIRED)
set(korvel_glyph_sources
    ${CMAKE_CURRENT_LIST_DIR}/../tools/glyphs/generate.mjs ${CMAKE_CURRENT_LIST_DIR}/../tools/glyphs/drawings.json
    ${CMAKE_CURRENT_LIST_DIR}/../package-lock.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${korvel_glyph_sources})
execute_process(COMMAND ${KORVEL_NODE} ${CMAKE_CURRENT_LIST_DIR}/../tools/glyphs/generate.mjs ${KORVEL_PAGE_SOURCES_DIR}
                RESULT_VARIABLE korvel_glyph_result ERROR_VARIABLE korvel_glyph_error)
if(NOT korvel_glyph_result EQUAL 0)
    message(FATAL_ERROR "Generating the glyph tables and fonts failed: ${korvel_glyph_error}")
endif()

# One script, the self-check script and one sheet, by the bundler pinned in package-lock.json; a page module the
# bundler cannot resolve fails the configure step.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../tools/pages/bundle.mjs)
execute_process(COMMAND ${KORVEL_NODE} ${CMAKE_CURRENT_LIST_DIR}/../tools/pages/bundle.mjs
                        ${KORVEL_PAGE_SOURCES_DIR} ${KORVEL_PAGES_DIR}
                RESULT_VARIABLE korvel_bundle_result ERROR_VARIABLE korvel_bundle_error)
if(NOT korvel_bundle_result EQUAL 0)
    message(FATAL_ERROR "Bundling the pages failed: ${korvel_bundle_error}")
endif()

# The application icon, rendered from our drawing at the sizes the window, the tray and the shortcuts use.
find_program(KORVEL_RSVG_CONVERT rsvg-convert REQUIRED)
set(KORVEL_ICON_DIR ${CMAKE_BINARY_DIR}/generated/icons)
set(KORVEL_ICON_SIZES 16 24 32 48 64 128 256)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../tools/icon/korvel.svg)
file(MAKE_DIRECTORY ${KORVEL_ICON_DIR})
foreach(korvel_icon_size IN LISTS KORVEL_ICON_SIZES)
    execute_process(COMMAND ${KORVEL_RSVG_CONVERT} -w ${korvel_icon_size} -h ${korvel_icon_size}
                            -o ${KORVEL_ICON_DIR}/korvel-${korvel_icon_size}.png
                            ${CMAKE_CURRENT_LIST_DIR}/../tools/icon/korvel.svg
                    RESULT_VARIABLE korvel_icon_result)
    if(NOT korvel_icon_result EQUAL 0)
        message(FATAL_ERROR "Rendering the application icon at ${korvel_icon_size} px failed")
    endif()
endforeach()
