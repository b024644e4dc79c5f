#pragma once

// What every product's factory shares: the four-letter code as a number and
// the construction of a plug-in processor around a new effect processor.

#include "PlugIns/shell/ProcessorWrapper.h"

#include <cstdint>
#include <memory>

namespace velk::products
{
// Four ASCII letters, the first one in the most significant byte.
constexpr uint32_t fourLetterCode(const char (&letters)[5])
{
    return (uint32_t(uint8_t(letters[0])) << 24) | (uint32_t(uint8_t(letters[1])) << 16) |
           (uint32_t(uint8_t(letters[2])) << 8) | uint32_t(uint8_t(letters[3]));
}

// A plug-in processor of one product around a new effect processor of type
// Effect; a negative major version is read from the version text.
template <typename Effect>
ProcessorWrapper* makeProduct(const char* suite, const char* product, const char (&code)[5], const char* version,
                              int majorVersion = -1)
{
    auto effect = std::make_shared<Effect>();
    return new ProcessorWrapper(std::move(effect), suite, product, fourLetterCode(code), version, majorVersion,
                                ProcessorWrapper::stereoBuses());
}

// The base of the products whose plug-in processor carries its identity in
// its own constructor.
class IdentityWrapper : public ProcessorWrapper
{
public:
    IdentityWrapper(std::shared_ptr<audio::BaseAudioProcessor> effect, const char* suite, const char* product,
                    const char (&code)[5], const char* version, int maximumChannels = 64)
        : ProcessorWrapper(std::move(effect), suite, product, fourLetterCode(code), version, -1,
                           ProcessorWrapper::stereoBuses())
    {
        maximumChannelCount = maximumChannels;
    }
};
} // namespace velk::products
