// Typed time text: parsing must take any text in every mode and setting
// without crashing or overflowing, and what it gives must format again.
#include "fuzz/FuzzInput.h"
#include "core/Utf8Text.h"
#include "ui/widgets/TimeString.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    velk::fuzzing::Reader in{data, size};
    velk::TimeFormatSettings settings;
    // The remainder 0 to 13 less 1 gives modes -1 to 12, so one value on each side of the accepted
    // 0 to 11 is tried too.
    settings.timeMode = velk::TimeMode(int32_t(in.byte() % 14) - 1);
    static const double rates[] = { 48000.0, 44100.0, 0.0, -1.0, 1e-300, 1e300, 8000.0, 192000.0 };
    const double rate = rates[in.byte() % 8];
    settings.beatsPerBar = int32_t(in.word());
    const float bpm = in.number();
    settings.beatsPerMinute = std::isfinite(bpm) ? double(bpm) : 120.0;
    settings.sampleOffset = int64_t(uint64_t(in.word()) << 32 | in.word());
    const bool duration = in.byte() & 1;
    // Compared before subtracting, since size - pos on unsigned values would wrap to a huge
    // length.
    const size_t rest = in.pos < size ? size - in.pos : 0;
    // Typed text is always well-formed; JUCE's strings require it.
    const std::string bytes = velk::text::wellFormedUtf8(reinterpret_cast<const char*>(data + in.pos), rest);
    const juce::String text = juce::String::fromUTF8(bytes.data(), int(bytes.size()));

    // A marker value: a parse that fails must leave it as it was, which is checked below.
    int64_t position = 12345;
    const bool ok = velk::TimeString::parse(text, rate, settings, position, duration);
    const bool known = settings.timeMode >= 0 && settings.timeMode <= 11;
    // A mode outside 0 to 11 must be refused whatever the text is.
    if (ok && !known)
        std::abort();
    if (!ok && position != 12345)
        std::abort();
    if (ok)
        (void)velk::TimeString::format(position, rate, settings, duration);
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    auto add = [seeds](uint8_t mode, const char* text) {
        // The header follows the order of the reads above, with mode + 1 undoing the - 1 there:
        // mode 0 becomes byte 1, and 1 % 14 - 1 is 0 again. The next byte, 0, picks the rate
        // 48000.
        std::vector<uint8_t> seed = { uint8_t(mode + 1), 0, 4, 0, 0, 0, 0, 0, 0xf0, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
        seed.insert(seed.end(), text, text + std::strlen(text));
        seeds->push_back(seed);
    };
    add(0, "00:00:01:500");
    add(1, "1m 30s:500");
    add(2, "1:3:500");
    add(7, "00:10:59;28");
    add(9, "1 234 567");
    // More digits than int64_t can hold.
    add(9, "-99999999999999999999999999");
    add(0, "9999999999999999999:99999999999:9999999:99999");
    add(11, "1:02:03.5");
}
