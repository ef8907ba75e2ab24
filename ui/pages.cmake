# The pages as the core packs them: every file under ui/ copied to KORVEL_PAGES_DIR, with the start page's content
# policy and the pages' host module filled in from the host settings. configure_file makes CMake re-run when any page file changes.
set(KORVEL_IPC_ORIGIN "http://ipc.localhost" CACHE STRING "Web-view host IPC origin named by the pages' content policy")
set(KORVEL_COVERS_ORIGIN "covers://localhost" CACHE STRING "Page-side origin of the covers image scheme")
set(KORVEL_PAGES_DIR ${CMAKE_BINARY_DIR}/generated/ui)

file(GLOB_RECURSE korvel_page_files RELATIVE ${CMAKE_CURRENT_LIST_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*)
list(REMOVE_ITEM korvel_page_files pages.cmake index.html.in core/hosts.js.in)
foreach(korvel_page_file IN LISTS korvel_page_files)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${korvel_page_file} ${KORVEL_PAGES_DIR}/${korvel_page_file} COPYONLY)
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/index.html.in ${KORVEL_PAGES_DIR}/index.html @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/core/hosts.js.in ${KORVEL_PAGES_DIR}/core/hosts.js @ONLY)
