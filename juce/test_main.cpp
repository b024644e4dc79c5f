// Shared main for every test executable: GoogleTest with JUCE's message
// manager set up on the main thread, so tests can post and dispatch messages.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // Without DISPLAY, JUCE connects to ":0", which on a machine that runs other
    // tests' private X servers is somebody else's display, gone when they end.
    // Tests that need a display start their own and set DISPLAY; the rest get none.
    if (const char* display = std::getenv("DISPLAY"); display == nullptr || *display == '\0')
        ::setenv("DISPLAY", ":65535", 1);
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
