// Reads outside bytes as a panel's last state and applies it to containers
// of typed values: nothing crashes, every entry comes from the input, and a
// value keeps its type.

#include "Applications/Tessiva/ShellFiles.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace velk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto text = juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const auto state = shellfiles::readPanelState(text);
    if (!state)
        return 0;
    if (state->panel.size() + state->processor.size() > size)
        std::abort();
    PropertyContainer panel;
    panel.setProperty(0, int32_t(1), false);
    panel.setProperty(4096, int32_t(400), false);
    panel.setProperty(4098, true, false);
    panel.setProperty(-1, 0.5f, false);
    PropertyContainer processor;
    processor.setProperty(0, 2.0, false);
    processor.setProperty(1, std::string("text"), false);
    processor.setProperty(2, int64_t(3), false);
    const int applied = shellfiles::applyStoredSettings(panel, state->panel)
                        + shellfiles::applyStoredSettings(processor, state->processor);
    if (applied < 0 || static_cast<size_t>(applied) > state->panel.size() + state->processor.size())
        std::abort();
    (void)panel.getProperty<int32_t>(4096);
    (void)panel.getProperty<bool>(4098);
    (void)processor.getProperty<double>(0);
    (void)processor.getProperty<std::string>(1);
    (void)processor.getProperty<int64_t>(2);
    return 0;
}
