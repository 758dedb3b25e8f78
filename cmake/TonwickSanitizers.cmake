# Applied globally so that JUCE and our code are instrumented alike; ThreadSanitizer
# in particular reports false races when only half of a program is instrumented.
if(TONWICK_SANITIZER STREQUAL "address")
    set(_tonwick_san_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_compile_definitions(TONWICK_ADDRESS_SANITIZER=1)
elseif(TONWICK_SANITIZER STREQUAL "thread")
    set(_tonwick_san_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT TONWICK_SANITIZER STREQUAL "")
    message(FATAL_ERROR "TONWICK_SANITIZER must be empty, 'address' or 'thread', not '${TONWICK_SANITIZER}'")
endif()

if(_tonwick_san_flags)
    add_compile_options(${_tonwick_san_flags})
    add_link_options(${_tonwick_san_flags})
endif()

# libFuzzer steers by the coverage of every library that a fuzzer reaches.
if(TONWICK_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TONWICK_BUILD_FUZZERS needs clang, whose libFuzzer the fuzzers use")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The test peers are not what the sanitizer builds check, and their Beast code is the
# slowest to optimise: in the AddressSanitizer build, the longest of all, they compile
# unoptimised, still instrumented like everything else.
function(tonwick_unoptimised_in_address_sanitizer_build target)
    if(TONWICK_SANITIZER STREQUAL "address")
        target_compile_options(${target} PRIVATE -O0)
    endif()
endfunction()

# The fuzzers reach the WebSocket layer only through sockets that never open, so neither its
# speed nor its coverage steers them: in their build it compiles unoptimised, in well under
# half the time of its Beast and Asio templates.
function(tonwick_unoptimised_in_fuzzer_build target)
    if(TONWICK_BUILD_FUZZERS)
        target_compile_options(${target} PRIVATE -O0)
    endif()
endfunction()
