// The default speech model lies in the user's data folder, which only an
// absolute XDG_DATA_HOME moves.

#include "captions/speech/TranscribeTask.h"

#include <gtest/gtest.h>

#include <cstdlib>

using velk::editing::TranscribeTask;

TEST(TranscribeTask, DefaultModelFollowsTheDataFolder)
{
    const juce::File home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const struct
    {
        const char* value; // null: unset
        juce::String folder;
    } cases[] = {
        {"/tmp/data", "/tmp/data"},
        {"relative/data", home.getChildFile(".local/share").getFullPathName()},
        {"", home.getChildFile(".local/share").getFullPathName()},
        {nullptr, home.getChildFile(".local/share").getFullPathName()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        if (c.value == nullptr)
            ::unsetenv("XDG_DATA_HOME");
        else
            ::setenv("XDG_DATA_HOME", c.value, 1);
        EXPECT_EQ(TranscribeTask::getDefaultModelFilepath().getFullPathName(),
                  c.folder + "/Velk Digital/AIModels/ggml-tiny.en.bin");
    }
}
