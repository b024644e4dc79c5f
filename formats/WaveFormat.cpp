/*
 * Turns chunk ids into text and speaker layouts into the channel mask of the format record.
 * channelMaskOf asks speakerMaskBit about each speaker in turn and ends at the first whose bit is
 * missing or not above the one before.
 */
#include "formats/WaveFormat.h"

namespace velk::riff
{
std::string fourCCToString(uint32_t id)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[std::size_t(i)] = char((id >> (8 * i)) & 0xFF);
    return text;
}

uint32_t speakerMaskBit(audio::SpeakerId speaker) noexcept
{
    using enum audio::SpeakerId;
    switch (speaker)
    {
        // M shares the bit of C, so a mono layout gives mask 0x4.
        case M: return 0x4;
        case L: return 0x1;
        case R: return 0x2;
        case C: return 0x4;
        case LFE: return 0x8;
        case LS: return 0x10;
        case RS: return 0x20;
        case LC: return 0x40;
        case RC: return 0x80;
        case S: return 0x100; // back centre
        case SL: return 0x200;
        case SR: return 0x400;
        case TM: return 0x800;
        case TFL: return 0x1000;
        case TFC: return 0x2000;
        case TFR: return 0x4000;
        case TRL: return 0x8000;
        case TRC: return 0x10000;
        case TRR: return 0x20000;
        default: return 0;
    }
}

uint32_t channelMaskOf(const std::vector<audio::SpeakerId>& speakers) noexcept
{
    uint32_t mask = 0;
    uint32_t previous = 0;
    for (audio::SpeakerId speaker : speakers)
    {
        const uint32_t bit = speakerMaskBit(speaker);
        // L, R, LS, C collects 0x1, 0x2 and 0x10; C's 0x4 is not above 0x10, so the mask stays
        // 0x13. A repeated speaker ends the loop too.
        if (bit == 0 || bit <= previous)
            break;
        mask |= bit;
        previous = bit;
    }
    return mask;
}
} // namespace velk::riff
