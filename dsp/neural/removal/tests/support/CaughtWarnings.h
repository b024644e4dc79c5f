#pragma once

// For a test's life, the model-load warnings of the neural effects go into a
// list instead of message boxes, starting from none shown.

#include "dsp/neural/removal/BaseRNAProcessor.h"

#include <string>
#include <vector>

namespace velk::removaltest
{
class CaughtWarnings
{
public:
    explicit CaughtWarnings(std::vector<std::string>& into)
    {
        audio::BaseRNAProcessor::forgetWarningsForTesting();
        audio::BaseRNAProcessor::setWarningSinkForTesting(
            [&into](const std::string&, const std::string& text) { into.push_back(text); });
    }
    ~CaughtWarnings()
    {
        audio::BaseRNAProcessor::setWarningSinkForTesting(nullptr);
        audio::BaseRNAProcessor::forgetWarningsForTesting();
    }
    CaughtWarnings(const CaughtWarnings&) = delete;
    CaughtWarnings& operator=(const CaughtWarnings&) = delete;
};
} // namespace velk::removaltest
