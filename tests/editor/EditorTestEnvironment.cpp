// Gives every test of an editor test executable an initialised JUCE GUI on the display that
// xvfb-run provides, and a home folder of its own, so the editor's per-user settings file
// lands in a temporary folder and never in the user's real one.
#include "BareXServerAtoms.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
class EditorEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        auto pattern = (std::filesystem::temp_directory_path() / "tonwick-home-XXXXXX").string();
        if (mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("no temporary home folder");
        home = pattern;
        if (const char* realHome = std::getenv ("HOME"))
            previousHome = realHome;
        setenv ("HOME", home.c_str(), 1);

        xAtoms = std::make_unique<tonwick::test::BareXServerAtoms>();
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        juce.reset();
        xAtoms.reset();
        setenv ("HOME", previousHome.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all (home, ignored);
    }

private:
    std::string home, previousHome;
    std::unique_ptr<tonwick::test::BareXServerAtoms> xAtoms;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new EditorEnvironment);
} // namespace
