# lld links our programs, each of which carries Beast's or JUCE's code with line tables,
# about three times faster than the default linker. Where it is missing, the default links.
#
# Not where GCC optimises at link time: JUCE's recommended LTO flags (on in Release) and
# CMake's INTERPROCEDURAL_OPTIMIZATION make it write objects that only its own linker plugin
# reads, and lld would link none of their code. Those links keep the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TONWICK_HAVE_LLD)
if(NOT TONWICK_HAVE_LLD)
    return()
endif()

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_link_options(-fuse-ld=lld)
elseif(NOT CMAKE_INTERPROCEDURAL_OPTIMIZATION)
    add_link_options($<$<NOT:$<CONFIG:Release>>:-fuse-ld=lld>)
endif()
