# Run after the VST3 module's link: cmake -DMODULE=<file> -DNM=<nm> -P CheckVst3EntryPoint.cmake
# A module that exports no GetPluginFactory links without complaint (a shared library may
# leave every symbol out) and no host can load it. It fails the build instead, and goes, so
# that nothing copies it into a plug-in folder.
execute_process(COMMAND "${NM}" --dynamic --defined-only "${MODULE}"
                RESULT_VARIABLE status
                OUTPUT_VARIABLE symbols
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    file(REMOVE "${MODULE}")
    message(FATAL_ERROR "Could not list the symbols of ${MODULE}: ${errors}")
endif()
if(NOT symbols MATCHES " T GetPluginFactory(\n|$)")
    file(REMOVE "${MODULE}")
    message(FATAL_ERROR "${MODULE} exports no GetPluginFactory, so no VST3 host could load it; "
                        "it has been removed. Its code was not linked: check the linker and the "
                        "link-time optimisation flags of this configuration.")
endif()
