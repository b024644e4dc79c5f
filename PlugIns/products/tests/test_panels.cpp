// Each product's panel in a window of the host's own, on a private X server:
// the window takes the size of the effect's own panel, a host resize reaches
// the panel, and the header shows the dark theme. A screenshot of each is
// kept. With all products alive in one process, two of them set to other
// languages in their settings files each draw their own language's texts.

#include "PlugIns/products/tests/support/ProductBundles.h"
#include "PlugIns/products/tests/support/ProductTable.h"
#include "PlugIns/shell/tests/support/EditorWindowSupport.h"
#include "PlugIns/shell/tests/support/ShellTestFolders.h"
#include "engine/HostedPluginFormats.h"
#include "engine/tests/support/PluginTestSupport.h"
#include "ui/themes/DarkTheme.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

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

namespace
{
// The products' VST3 bundles in one host, found where they were built.
struct PanelHost
{
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::map<std::string, std::string> ids;

    PanelHost()
    {
        audio::hosting::addPlatformFormats(formats);
        for (const auto& [folder, bundles] : productstest::builtBundles())
            ids[folder] = enginetest::addPluginType(formats, known, audio::hosting::vst3FormatName,
                                                    bundles.vst3.getFullPathName().toRawUTF8());
    }

    std::unique_ptr<juce::AudioPluginInstance> make(const std::string& folder)
    {
        const auto at = ids.find(folder);
        if (at == ids.end() || at->second.empty())
        {
            ADD_FAILURE() << folder << " is not built yet.";
            return nullptr;
        }
        auto description = known.getTypeForIdentifierString(at->second);
        juce::String error;
        auto instance =
            description == nullptr ? nullptr : formats.createPluginInstance(*description, 48000.0, 256, error);
        EXPECT_NE(instance, nullptr) << folder << ": " << error;
        if (instance != nullptr)
            instance->prepareToPlay(48000.0, 256);
        return instance;
    }
};

// The instance's panel in a host window, once painted with the dark
// theme's header (a failure when it never is); the window is closed again.
juce::Image panelShot(juce::AudioPluginInstance& instance, const std::string& title)
{
    auto* editor = instance.createEditorIfNeeded();
    if (editor == nullptr)
    {
        ADD_FAILURE() << title << ": no panel";
        return {};
    }
    const int width = editor->getWidth(), height = editor->getHeight();
    auto window = std::make_unique<HostWindow>(title, editor);
    const auto windowId = uitest::findWindow(title);
    EXPECT_NE(windowId, "") << title;
    auto shot = shotOfSize(windowId, width, height);
    auto dark = uitest::makeTheme(false);
    for (int look = 0; look < 60 && headerMatch(shot, *dark) <= 0.6; ++look)
    {
        uitest::pump(50);
        shot = uitest::screenshot(windowId);
    }
    EXPECT_GT(headerMatch(shot, *dark), 0.6) << title << ": the dark theme's header";
    // A moment more for anything painted after the header.
    uitest::pump(300);
    shot = uitest::screenshot(windowId);
    window.reset();
    uitest::pump(100);
    return shot;
}

void setLanguage(const char* settingsFile, const char* code)
{
    const auto file = settingsRoot.getChildFile("config/Velk Digital").getChildFile(juce::String(settingsFile) + ".prop");
    file.getParentDirectory().createDirectory();
    juce::PropertiesFile stored(file, juce::PropertiesFile::Options());
    stored.setValue("UI-Language", code);
    ASSERT_TRUE(stored.save()) << file.getFullPathName();
}

// The smallest rectangle holding every pixel in which the two differ.
juce::Rectangle<int> differingArea(const juce::Image& a, const juce::Image& b)
{
    juce::Rectangle<int> area;
    if (a.getBounds() != b.getBounds())
        return area;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (!uitest::near(a.getPixelAt(x, y), b.getPixelAt(x, y), 8))
                area = area.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1)
                                      : area.getUnion(juce::Rectangle<int>(x, y, 1, 1));
    return area;
}

// The share of the area's pixels in which the two differ.
double differingShare(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    if (a.getBounds() != b.getBounds() || area.isEmpty())
        return 1.0;
    int differing = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            differing += uitest::near(a.getPixelAt(x, y), b.getPixelAt(x, y), 8) ? 0 : 1;
    return double(differing) / (area.getWidth() * area.getHeight());
}
} // namespace

TEST(PanelsInOneProcess, EachProductKeepsItsOwnLanguageAndAllShowTheDarkTheme)
{
    ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
    // Both panels title their frequency axis "Frequency (Hz)"; each
    // product's translation file gives it another text.
    struct Case
    {
        const char* folder;
        const char* settingsFile;
        const char* code;
        const char* translated;
    } cases[] = {{"Tenorra", "Corvane", "de", "Frequenz (Hertz)"}, {"Doderedo", "Doderedo", "fr", "Fr\u00e9quence en Hz"}};
    const auto data = settingsRoot.getChildFile("data/Velk Digital");
    for (const auto& c : cases)
    {
        const auto file = data.getChildFile(juce::String(c.folder) + "/Localization/" + c.folder + "_" + c.code + ".loc");
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText(juce::String("language: ") + c.code + "\n\n\"Frequency (Hz)\" = \"" +
                                         juce::String::fromUTF8(c.translated) + "\"\n"));
        setLanguage(c.settingsFile, c.code);
    }

    static auto* host = new PanelHost(); // never destroyed: unloading plug-in files at exit races their threads
    std::map<std::string, juce::Image> amongAll;
    {
        // All products alive at once; every panel opened in turn.
        std::vector<std::pair<std::string, std::unique_ptr<juce::AudioPluginInstance>>> open;
        for (const auto& p : productstest::productTable)
            if (auto instance = host->make(p.folder))
                open.emplace_back(p.folder, std::move(instance));
        ASSERT_EQ(open.size(), std::size(productstest::productTable));
        for (auto& [folder, instance] : open)
        {
            const auto shot = panelShot(*instance, folder + " among all");
            uitest::keepScreenshot(shot, "product-panel-among-all-" + folder + ".png");
            amongAll[folder] = shot;
        }
        for (auto& [folder, instance] : open)
            instance->releaseResources();
    }

    for (const auto& c : cases)
    {
        // The panel alone in its language, then alone in English.
        setLanguage(c.settingsFile, c.code);
        juce::Image own, english;
        if (auto instance = host->make(c.folder))
            own = panelShot(*instance, std::string(c.folder) + " alone in " + c.code);
        setLanguage(c.settingsFile, "en");
        if (auto instance = host->make(c.folder))
            english = panelShot(*instance, std::string(c.folder) + " alone in en");
        uitest::keepScreenshot(own, std::string("product-panel-") + c.folder + "-" + c.code + ".png");
        uitest::keepScreenshot(english, std::string("product-panel-") + c.folder + "-en.png");
        const auto& among = amongAll[c.folder];
        ASSERT_TRUE(own.isValid() && english.isValid() && among.isValid()) << c.folder;
        // Where the translation changes the panel, the panel among all others
        // is drawn as in its own language and not as in English.
        const auto area = differingArea(own, english);
        ASSERT_FALSE(area.isEmpty()) << c.folder << ": the translation file changed nothing";
        EXPECT_LT(area.getHeight(), own.getHeight() / 4)
            << c.folder << ": more than the axis title differs, " << area.toString();
        EXPECT_LT(differingShare(among, own, area), 0.02) << c.folder << " among all, in " << area.toString();
        EXPECT_GT(differingShare(among, english, area), 0.05) << c.folder << " among all, in " << area.toString();
    }
}
