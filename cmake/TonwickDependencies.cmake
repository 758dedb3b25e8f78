# Every dependency comes from Debian 12 packages (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(AVAHI_DNSSD REQUIRED IMPORTED_TARGET avahi-compat-libdns_sd)


if(TONWICK_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()

if(TONWICK_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()

# The reference loudness meter, used only to check ours.
if(TONWICK_BUILD_TESTS OR TONWICK_BUILD_BENCHMARKS)
    pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
endif()

if(TONWICK_BUILD_PLUGIN)
    find_package(JUCE 7.0.5 CONFIG REQUIRED)
    pkg_check_modules(QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)

    # JUCE's headers are third-party code: their warnings are not ours to fix.
    foreach(_module juce_core juce_audio_basics juce_audio_processors juce_events juce_graphics
                    juce_gui_basics juce_gui_extra juce_data_structures)
        set_property(TARGET ${_module} APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${JUCE_MODULES_DIR}")
    endforeach()
endif()
