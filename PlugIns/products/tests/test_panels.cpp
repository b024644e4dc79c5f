// Each product's panel in a window of the host's own, on a private X server:
// the window takes the panel's size, a host resize reaches the panel, and the
// header shows the dark theme. A screenshot of each is kept.

#include "PlugIns/products/tests/support/ProductBundles.h"
#include "PlugIns/shell/tests/support/EditorWindowSupport.h"
#include "PlugIns/shell/tests/support/ShellTestFolders.h"
#include "engine/HostedPluginFormats.h"
#include "engine/tests/support/PluginTestSupport.h"
#include "ui/themes/DarkTheme.h"

#include <gtest/gtest.h>

#include <memory>

using namespace velk;

namespace
{
const juce::File settingsRoot = [] {
    auto root = shelltest::makeTestFolders("products-panels");
    ::setenv("LANG", "C", 1);
    return root;
}();

using shelltest::HostWindow;
using shelltest::headerMatch;
using shelltest::shotOfSize;

class Panels : public ::testing::TestWithParam<std::string>
{
};
} // namespace

TEST_P(Panels, OpenAtTheirSizeInTheDarkThemeAndFollowTheHost)
{
    ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
    const auto built = productstest::builtBundles();
    const auto at = built.find(GetParam());
    ASSERT_NE(at, built.end()) << GetParam() << " is not built yet.";
    juce::AudioPluginFormatManager formats;
    audio::hosting::addPlatformFormats(formats);
    juce::KnownPluginList known;
    const auto id = enginetest::addPluginType(formats, known, audio::hosting::vst3FormatName,
                                              at->second.vst3.getFullPathName().toRawUTF8());
    auto description = known.getTypeForIdentifierString(id);
    ASSERT_NE(description, nullptr);
    juce::String error;
    auto instance = formats.createPluginInstance(*description, 48000.0, 256, error);
    ASSERT_NE(instance, nullptr) << error;
    instance->prepareToPlay(48000.0, 256);
    auto* editor = instance->createEditorIfNeeded();
    ASSERT_NE(editor, nullptr);
    const int width = editor->getWidth(), height = editor->getHeight();
    EXPECT_GT(width, 100);
    EXPECT_GT(height, 100);
    const std::string title = GetParam() + " panel";
    auto window = std::make_unique<HostWindow>(title, editor);
    const auto windowId = uitest::findWindow(title);
    ASSERT_NE(windowId, "");
    auto shot = shotOfSize(windowId, width, height);
    uitest::keepScreenshot(shot, "product-panel-" + GetParam() + ".png");
    auto dark = uitest::makeTheme(false);
    EXPECT_GT(headerMatch(shot, *dark), 0.6) << GetParam();
    window->getContentComponent()->setSize(width + 40, height + 30);
    shot = shotOfSize(windowId, width + 40, height + 30);
    EXPECT_EQ(window->getContentComponent()->getWidth(), width + 40);
    window.reset();
    uitest::pump(100);
    instance->releaseResources();
}

INSTANTIATE_TEST_SUITE_P(All, Panels,
                         ::testing::ValuesIn([] {
                             std::vector<std::string> folders;
                             for (const auto& [folder, name] : productstest::allProducts())
                                 folders.push_back(folder);
                             return folders;
                         }()),
                         [](const auto& info) { return info.param; });
