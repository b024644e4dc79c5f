#pragma once

// Joins single-channel readers into one multichannel reader: channel c of
// what it delivers is the one channel of source c.

#include "core/audio/BaseAudioReader.h"

#include <memory>
#include <vector>

namespace velk::audio
{
class ChannelInterleaveReader : public BaseAudioReader
{
public:
    // Sources that are not mono, or whose rate differs from the first
    // source's, are refused: the reader then has no sources (isValid false).
    explicit ChannelInterleaveReader(std::vector<std::shared_ptr<BaseAudioReader>> sources);

    bool isValid() const noexcept { return m_valid; }

    bool canSeek() const override;
    bool setPosition(long long position) override;
    long long getPosition() const override;
    // The smallest of the block's length and every source's result.
    int read(Signal32& block) override;

private:
    std::vector<std::shared_ptr<BaseAudioReader>> m_sources;
    Signal32 m_scratch;
    bool m_valid = true;
};
} // namespace velk::audio
