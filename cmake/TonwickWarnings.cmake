# Our own code builds with warnings on; third-party code keeps its own settings.
set(TONWICK_WARNING_FLAGS -Wall -Wextra)

function(tonwick_enable_warnings target)
    target_compile_options(${target} PRIVATE ${TONWICK_WARNING_FLAGS})
endfunction()

# For targets that also compile third-party sources (JUCE modules): flags on our files only.
function(tonwick_enable_warnings_for_sources)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${TONWICK_WARNING_FLAGS})
endfunction()
