// The factory of one shell test product; its identity comes from the build.

#include "PlugIns/shell/ProcessorWrapper.h"
#include "PlugIns/shell/tests/products/ShellTestEffect.h"

// Wraps a newly made effect in a new processor on each call, and the caller owns the result.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    constexpr const char code[] = VELK_SHELL_TEST_CODE;
    // The first character lands in the top byte, so "Abcd" gives 0x41626364; the uint8_t casts
    // stop a negative char from sign-extending over the other bytes.
    const uint32_t pluginCode = (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
                                (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
    // The defaults apply here: no side chain, and a panel.
    auto effect = std::make_shared<velk::shelltest::ShellTestEffect>(VELK_SHELL_TEST_NAME);
    return new velk::ProcessorWrapper(effect, VELK_SHELL_TEST_SUITE, VELK_SHELL_TEST_NAME, pluginCode, "1.2.3", -1,
                                      velk::ProcessorWrapper::stereoBuses());
}
