// Each product's panel in a window of the host's own, on a private X server:
// the window takes the size of the effect's own panel, a host resize reaches
// the panel, and the header shows the dark theme. A screenshot of each is
// kept.

#include "PlugIns/products/tests/support/ProductBundles.h"
#include "PlugIns/products/tests/support/ProductTable.h"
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
    auto dark = uitest::makeTheme(false);
    // On a loaded machine the window can have its size before its first
    // paint: the header is looked at again for up to three seconds.
    for (int look = 0; look < 60 && headerMatch(shot, *dark) <= 0.6; ++look)
    {
        uitest::pump(50);
        shot = uitest::screenshot(windowId);
    }
    uitest::keepScreenshot(shot, "product-panel-" + GetParam() + ".png");
    EXPECT_GT(headerMatch(shot, *dark), 0.6) << GetParam();
    window->getContentComponent()->setSize(width + 40, height + 30);
    shot = shotOfSize(windowId, width + 40, height + 30);
    EXPECT_EQ(window->getContentComponent()->getWidth(), width + 40);
    window.reset();
    uitest::pump(100);
    instance->releaseResources();
    // The window had the size of the panel the effect makes for the editor.
    auto effect = productstest::product(GetParam()).effect();
    std::unique_ptr<juce::Component> own(effect->createUserInterface());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(width, own->getWidth());
    EXPECT_EQ(height, own->getHeight());
}

INSTANTIATE_TEST_SUITE_P(All, Panels,
                         ::testing::ValuesIn([] {
                             std::vector<std::string> folders;
                             for (const auto& p : productstest::productTable)
                                 folders.push_back(p.folder);
                             return folders;
                         }()),
                         [](const auto& info) { return info.param; });
