# Checks on the plug-in as it is linked, in every configuration.
if(NOT CMAKE_NM)
    message(FATAL_ERROR "No nm found: the check of the VST3 module's entry point needs it")
endif()

# Fails the build of `target` (a VST3 module) when the module exports no VST3 entry point.
function(tonwick_check_vst3_entry_point target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:${target}> -DNM=${CMAKE_NM}
                -P ${PROJECT_SOURCE_DIR}/cmake/scripts/CheckVst3EntryPoint.cmake
        VERBATIM)
endfunction()
