# Line information for crash reports. Every build of the core keeps a compact line table of our own sources in its
# file (section ".korvel_lines", made by tools/line_table from the linked library's DWARF information), so frames of
# a crash map to file and line on the next start. Optimised builds compile with -g for that, make the table, then
# drop the debug information again: from the core after its table is made, from every other program at link time.
find_program(KORVEL_OBJCOPY NAMES objcopy REQUIRED)
add_compile_options($<$<NOT:$<CONFIG:Debug>>:-g>)
add_link_options(
    "$<$<AND:$<NOT:$<CONFIG:Debug>>,$<NOT:$<BOOL:$<TARGET_PROPERTY:KORVEL_LINE_TABLE>>>>:LINKER:--strip-debug>")

# korvel_add_line_table(<shared library target>)
function(korvel_add_line_table target)
    set_target_properties(${target} PROPERTIES KORVEL_LINE_TABLE ON)
    set(table ${CMAKE_CURRENT_BINARY_DIR}/${target}.lines)
    set(strip $<$<NOT:$<CONFIG:Debug>>:--strip-debug>)
    add_dependencies(${target} korvel_line_table)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND $<TARGET_FILE:korvel_line_table> $<TARGET_FILE:${target}> ${table}
        COMMAND ${KORVEL_OBJCOPY} --remove-section .korvel_lines --add-section .korvel_lines=${table}
                ${strip} $<TARGET_FILE:${target}>
        COMMENT "Keeping the line table of ${target}"
        VERBATIM COMMAND_EXPAND_LISTS)
endfunction()
