# lld links our programs, each of which carries Beast's or JUCE's code with line tables,
# about three times faster than the default linker. Where it is missing, the default links.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TONWICK_HAVE_LLD)
if(TONWICK_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
endif()
