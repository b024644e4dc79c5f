/*
 * Builds and runs the window of the Transfer plug-in. The constructor turns two embedded SVG texts
 * into a clickable logo and a painted one, and makes the label that carries all text for the user.
 * Painting uses the theme's background and header when the look and feel is a BaseTheme, then
 * draws a shadow and the second logo over them. Processor notices arrive as codes in showNotice,
 * which only rewrites the label, while a click on the first logo passes a fixed address to a
 * replaceable opener.
 */
#include "PlugIns/Transfer/Source/TransferViewComponent.h"

#include "PlugIns/Transfer/Source/TransferHostProcessor.h"
#include "ui/themes/BaseTheme.h"

namespace velk
{
namespace
{
// The maker's mark, 128 x 128: a green rounded square with a white V.
constexpr const char* makerMark = R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">
<rect x="4" y="4" width="120" height="120" rx="24" fill="#2e9e5b"/>
<path d="M30 34 L54 34 L64 70 L74 34 L98 34 L74 98 L54 98 Z" fill="#ffffff"/>
</svg>)";

// The editor's logo, 256 x 256, white: a ring around a waveform.
constexpr const char* editorMark = R"(<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
<circle cx="128" cy="128" r="112" fill="none" stroke="#ffffff" stroke-width="14"/>
<path d="M52 128 L76 128 L88 84 L104 176 L120 60 L136 196 L152 92 L166 156 L178 116 L190 128 L204 128" fill="none" stroke="#ffffff" stroke-width="12" stroke-linejoin="round" stroke-linecap="round"/>
</svg>)";

// Gives null when the text does not parse as XML, so callers must be ready for a missing drawing;
// paint checks editorLogo for this reason.
std::unique_ptr<juce::Drawable> svg(const char* text)
{
    auto xml = juce::XmlDocument::parse(juce::String::fromUTF8(text));
    return xml != nullptr ? juce::Drawable::createFromSVG(*xml) : nullptr;
}
} // namespace

juce::String TransferViewComponent::title()
{
    return juce::translate("Transfer to Tessiva");
}

juce::String TransferViewComponent::instructions()
{
    return juce::translate("Select your audio clip in Pro Tools and click the Transfer button below to transfer your "
                           "audio to Tessiva.");
}

juce::String TransferViewComponent::transferredText()
{
    return juce::translate("The audio was transferred to Tessiva. Click the Render button any time to render the "
                           "changes made in Tessiva.");
}

juce::String TransferViewComponent::lostText()
{
    return juce::translate("Connection to Tessiva was lost. Please reopen the Transfer tool.");
}

const char* TransferViewComponent::makerAddress()
{
    return "https://www.velkdigital.example/";
}

// The function object is a local static handed out by reference, so assigning to the result
// changes what every later click calls. An empty function is allowed: buttonClicked tests for it
// and then does nothing.
std::function<void(const juce::URL&)>& TransferViewComponent::opener()
{
    static std::function<void(const juce::URL&)> open = [](const juce::URL& url) { url.launchInDefaultBrowser(); };
    return open;
}

TransferViewComponent::TransferViewComponent()
{
    logoButton = std::make_unique<juce::DrawableButton>(juce::String(), juce::DrawableButton::ImageFitted);
    logoButton->setTooltip(juce::translate("Velk Digital"));
    logoButton->addListener(this);
    // A local is enough here, because setImages makes its own copies of the drawables it is given.
    const auto mark = svg(makerMark);
    logoButton->setImages(mark.get());
    addAndMakeVisible(*logoButton);

    instructionLabel = std::make_unique<juce::Label>(juce::String(), instructions());
    instructionLabel->setJustificationType(juce::Justification::topLeft);
    addAndMakeVisible(*instructionLabel);

    editorLogo = svg(editorMark);
    // Setting the size calls resized at once, and that uses logoButton and instructionLabel, so
    // both must exist before this line.
    setSize(defaultWidth, defaultHeight);
    setOpaque(true);
}

TransferViewComponent::~TransferViewComponent()
{
    setLookAndFeel(nullptr);
    editorLogo.reset();
    instructionLabel.reset();
    logoButton.reset();
}

void TransferViewComponent::paint(juce::Graphics& g)
{
    const int width = getWidth();
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
    {
        theme->paintBackground(g, width, getHeight());
        const auto titleWidth = int(theme->getTitleWidth(title(), juce::String()));
        theme->paintHeaderBackground(g, width, headerHeight, titleWidth, title(), juce::String(),
                                     juce::Colours::transparentBlack);
    }
    else
        g.fillAll(juce::Colours::transparentBlack);
    // A soft shadow below the header: black at alpha 0x32 (50 of 255) at y 40, fading to nothing
    // at y 46.
    g.setGradientFill(juce::ColourGradient(juce::Colour(0x32000000), float(width) / 2, float(headerHeight),
                                           juce::Colours::transparentBlack, float(width) / 2,
                                           float(headerHeight + 6), false));
    g.fillRect(0, headerHeight, width, 6);
    if (editorLogo != nullptr)
        editorLogo->drawWithin(g, juce::Rectangle<float>(16, 60, 96, 96), juce::RectanglePlacement::centred, 1.0f);
}

void TransferViewComponent::resized()
{
    logoButton->setBounds(8, 4, 32, 32);
    // The label starts 8 pixels right of the painted logo, which ends at 16 + 96 = 112. At the
    // default 480 x 176 it measures 352 x 108, leaving 8 pixels free on the right and below.
    instructionLabel->setBounds(120, 60, getWidth() - 128, getHeight() - 68);
}

void TransferViewComponent::buttonClicked(juce::Button* button)
{
    if (button == logoButton.get() && opener())
        opener()(juce::URL(makerAddress()));
}

void TransferViewComponent::showNotice(uint32_t type)
{
    if (type == TransferHostProcessor::connectionLostNotice)
    {
        // Both branches set the colour as well as the text, since the label keeps the colour of
        // the notice before.
        instructionLabel->setColour(juce::Label::textColourId, juce::Colour(lostColour));
        instructionLabel->setText(lostText(), juce::dontSendNotification);
    }
    else if (type == TransferHostProcessor::transferredNotice)
    {
        instructionLabel->setColour(juce::Label::textColourId, juce::Colours::white);
        instructionLabel->setText(transferredText(), juce::dontSendNotification);
    }
}
} // namespace velk
