// Shared main for every test executable: GoogleTest with JUCE's message
// manager set up on the main thread, so tests can post and dispatch messages.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
