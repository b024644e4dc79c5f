// The Transfer plug-in's window in process, under Xvfb: its size and layout,
// the dark theme's header and the shadow under it, the editor's logo, the
// notices of the processor and the logo button.

#include "PlugIns/Transfer/Source/TransferHostProcessor.h"
#include "PlugIns/Transfer/Source/TransferUI.h"
#include "PlugIns/Transfer/Source/TransferViewComponent.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/themes/BaseTheme.h"

#include <gtest/gtest.h>

#include <memory>

namespace velk
{
namespace
{
constexpr uint32_t TRCL = TransferHostProcessor::connectionLostNotice;
constexpr uint32_t TRPA = TransferHostProcessor::transferredNotice;

class TransferWindow : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        // The processor's factory makes the shared theme the default.
        delete static_cast<audiosuite::HostProcessor*>(TransferHostProcessor::Create());
    }
    void SetUp() override
    {
        ui.reset(static_cast<TransferUI*>(static_cast<audiosuite::EffectGUI*>(TransferUI::Create())));
        ASSERT_EQ(ui->CreateView(), 0);
        view = ui->getView();
        ASSERT_NE(view, nullptr);
    }
    juce::Image snapshot() { return view->createComponentSnapshot(view->getLocalBounds(), true, 1.0f); }

    std::unique_ptr<TransferUI> ui;
    TransferViewComponent* view = nullptr;
};

TEST_F(TransferWindow, LayoutAtTheDefaultSizeAndLarger)
{
    int w = 0, h = 0;
    EXPECT_EQ(ui->GetViewSize(&w, &h), 0);
    EXPECT_EQ(juce::Point<int>(w, h), juce::Point<int>(480, 176));
    EXPECT_TRUE(view->isOpaque());
    EXPECT_EQ(view->getLogoButton().getBounds(), juce::Rectangle<int>(8, 4, 32, 32));
    EXPECT_EQ(view->getLabel().getBounds(), juce::Rectangle<int>(120, 60, 352, 108));
    EXPECT_EQ(view->getLabel().getText(), TransferViewComponent::instructions());
    EXPECT_EQ(view->getLabel().getJustificationType(), juce::Justification::topLeft);
    EXPECT_EQ(view->getLogoButton().getTooltip(), "Velk Digital");
    view->setSize(600, 200);
    EXPECT_EQ(view->getLabel().getBounds(), juce::Rectangle<int>(120, 60, 472, 132));
}

TEST_F(TransferWindow, HeaderShadowAndLogoAsTheThemeDrawsThem)
{
    auto* theme = dynamic_cast<BaseTheme*>(&view->getLookAndFeel());
    ASSERT_NE(theme, nullptr) << "the processor's dark theme is the default";
    const auto shot = snapshot();
    {
        juce::PNGImageFormat png;
        // Kept beside the test for a look.
        juce::FileOutputStream out(juce::File::getCurrentWorkingDirectory().getChildFile("transfer-window-in-process.png"));
        out.setPosition(0);
        out.truncate();
        png.writeImageToStream(shot, out);
    }
    // The theme's own background and 40-pixel header with the title.
    juce::Image reference(juce::Image::ARGB, 480, 176, true);
    {
        juce::Graphics g(reference);
        theme->paintBackground(g, 480, 176);
        const auto title = TransferViewComponent::title();
        EXPECT_EQ(title, "Transfer to Tessiva");
        theme->paintHeaderBackground(g, 480, 40, int(theme->getTitleWidth(title, {})), title, {},
                                     juce::Colours::transparentBlack);
    }
    int differing = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 44; x < 480; ++x)
            differing += shot.getPixelAt(x, y) != reference.getPixelAt(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0) << "the header right of the logo button";
    // Black at alpha 0x32 over the background at y 40, fading out by y 46.
    const auto background = reference.getPixelAt(300, 40);
    EXPECT_TRUE(uitest::near(shot.getPixelAt(300, 40), background.overlaidWith(juce::Colour(0x32000000)), 2))
        << uitest::describe(shot.getPixelAt(300, 40));
    const auto sum = [](juce::Colour c) { return int(c.getRed()) + c.getGreen() + c.getBlue(); };
    int lastDarkening = 1 << 20;
    for (int y = 40; y < 46; ++y)
    {
        const int darkening = sum(reference.getPixelAt(300, y)) - sum(shot.getPixelAt(300, y));
        EXPECT_GT(darkening, 0) << "y " << y;
        EXPECT_LE(darkening, lastDarkening) << "fading, y " << y;
        lastDarkening = darkening;
    }
    EXPECT_EQ(shot.getPixelAt(300, 46), reference.getPixelAt(300, 46));
    // The editor's white logo fills its square and stays inside it.
    juce::Rectangle<int> white;
    for (int y = 46; y < 176; ++y)
        for (int x = 0; x < 120; ++x)
            if (uitest::near(shot.getPixelAt(x, y), juce::Colours::white, 8))
                white = white.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : white.getUnion({x, y, 1, 1});
    EXPECT_TRUE(juce::Rectangle<int>(16, 60, 96, 96).contains(white)) << white.toString();
    EXPECT_GE(white.getWidth(), 88) << white.toString();
    EXPECT_GE(white.getHeight(), 88) << white.toString();
    // The maker's green mark in the button.
    EXPECT_GT(32 * 32 - uitest::countDifferent(shot, {8, 4, 32, 32}, juce::Colour(0xff2e9e5b), 12), 200);
}

TEST_F(TransferWindow, NoticesSetTheLabelOnTheMessageThread)
{
    const juce::Colour orange(0xffffa500), white(juce::Colours::white);
    struct Case
    {
        std::vector<uint32_t> notices;
        juce::String text;
        std::optional<juce::Colour> colour;
    };
    const Case cases[] = {
        {{TRPA}, TransferViewComponent::transferredText(), white},
        {{TRCL}, TransferViewComponent::lostText(), orange},
        {{TRPA, TRCL}, TransferViewComponent::lostText(), orange},
        {{TRCL, TRPA}, TransferViewComponent::transferredText(), white},
        {{0x41424344}, TransferViewComponent::instructions(), std::nullopt},
        {{TRCL, 0x41424344}, TransferViewComponent::lostText(), orange},
    };
    for (const auto& c : cases)
    {
        SetUp();
        const auto before = view->getLabel().findColour(juce::Label::textColourId);
        for (auto n : c.notices)
            EXPECT_EQ(ui->NotificationReceived(n, nullptr, 0), 0);
        EXPECT_EQ(view->getLabel().getText(), TransferViewComponent::instructions()) << "not before the loop runs";
        uitest::pump(100);
        EXPECT_EQ(view->getLabel().getText(), c.text);
        EXPECT_EQ(view->getLabel().findColour(juce::Label::textColourId), c.colour.value_or(before));
    }
    EXPECT_EQ(TransferViewComponent::lostText(), "Connection to Tessiva was lost. Please reopen the Transfer tool.");
    // A notice whose GUI went away in the meantime is dropped.
    ui->NotificationReceived(TRCL, nullptr, 0);
    ui.reset();
    uitest::pump(100);
}

TEST_F(TransferWindow, TheLogoOpensTheMakersSite)
{
    std::vector<juce::String> opened;
    auto& opener = TransferViewComponent::opener();
    const auto keep = opener;
    opener = [&](const juce::URL& url) { opened.push_back(url.toString(false)); };
    view->getLogoButton().triggerClick();
    uitest::pump(100);
    opener = keep;
    EXPECT_EQ(opened, std::vector<juce::String>{TransferViewComponent::makerAddress()});
}
} // namespace
} // namespace velk
