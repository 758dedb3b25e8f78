# Our own code builds with warnings on; third-party code keeps its own settings.
set(TONWICK_WARNING_FLAGS -Wall -Wextra)

function(tonwick_enable_warnings target)
    target_compile_options(${target} PRIVATE ${TONWICK_WARNING_FLAGS})
endfunction()

# For targets that also compile third-party sources (JUCE modules): flags on our files only.
function(tonwick_enable_warnings_for_sources)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${TONWICK_WARNING_FLAGS})
endfunction()

# Library headers trip two GCC warnings in the sanitizer builds only: -Wtsan, because
# ThreadSanitizer cannot see the fences around Asio's handler calls (the scheduler's mutexes,
# which it does see, order them), and -Wmaybe-uninitialized false positives in Beast's HTTP
# parser and in libstdc++'s std::regex. For every target that compiles Beast (the test peers
# too) or std::regex; clang (the fuzzer's build) knows neither.
function(tonwick_quiet_sanitizer_build_warnings target)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        return()
    endif()
    if(TONWICK_SANITIZER STREQUAL "thread")
        target_compile_options(${target} PRIVATE -Wno-tsan)
    elseif(TONWICK_SANITIZER STREQUAL "address")
        target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
    endif()
endfunction()
