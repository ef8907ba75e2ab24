# korvel_pack_assets(TARGET <name> DIR <folder> [FUNCTION <qualified name>])
# Packs every file under <folder> at build time into the object library <name>, which defines
#   korvel::host::AssetStore <FUNCTION>();   (default: korvel::packed::<name>)
# and whose include directory has the header "korvel/packed/<name>.hpp" declaring it. It is an object library
# so that its definition always takes part in the link (the core's page store replaces a weak empty default).
# The folder's files are listed when CMake runs; adding a file re-runs CMake through CONFIGURE_DEPENDS.
function(korvel_pack_assets)
    cmake_parse_arguments(ARG "" "TARGET;DIR;FUNCTION" "" ${ARGN})
    if(NOT ARG_TARGET OR NOT ARG_DIR)
        message(FATAL_ERROR "korvel_pack_assets needs TARGET and DIR")
    endif()
    if(NOT ARG_FUNCTION)
        set(ARG_FUNCTION "korvel::packed::${ARG_TARGET}")
    endif()
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_packed)
    set(prefix ${out_dir}/korvel/packed/${ARG_TARGET})
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${ARG_DIR}/*)
    add_custom_command(
        OUTPUT ${prefix}.cpp ${prefix}.hpp ${prefix}.bin
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}/korvel/packed
        COMMAND korvel_asset_packer ${ARG_DIR} ${prefix} ${ARG_FUNCTION} korvel_packed_${ARG_TARGET}
        DEPENDS korvel_asset_packer ${inputs}
        COMMENT "Packing ${ARG_DIR} into ${ARG_TARGET}"
        VERBATIM)
    add_library(${ARG_TARGET} OBJECT ${prefix}.cpp)
    set_source_files_properties(${prefix}.cpp PROPERTIES OBJECT_DEPENDS ${prefix}.bin)
    target_include_directories(${ARG_TARGET} PUBLIC ${out_dir})
    target_link_libraries(${ARG_TARGET} PUBLIC korvel_host)
endfunction()
