/*
 * Extends the standard about box with a button that carries a logo drawn from SVG text and opens a
 * web address. The constructor builds the logo, a recoloured copy for hovering and the button;
 * launch puts a box into a window of its own; buttonClicked separates clicks on the logo from
 * those the base class handles.
 */
#include "ui/widgets/VelkQuavixAboutDialog.h"

#include "ui/widgets/WidgetSupport.h"


namespace velk
{
namespace
{
// The partner-collaboration logo: white lettering and wave on a dark plate.
const char* const partnerLogoSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="144" height="64" viewBox="0 0 144 64">)svg"
    R"svg(<rect x="0" y="0" width="144" height="64" rx="8" fill="#20242e"/>)svg"
    R"svg(<path d="M10 22 A12 12 0 1 0 34 22 A12 12 0 1 0 10 22 Z M15 22 A7 7 0 1 1 29 22 A7 7 0 1 1 15 22 Z M26 28 L31 26 L38 36 L33 38 Z" fill="#ffffff" fill-rule="evenodd"/>)svg"
    R"svg(<path d="M44 12 L50 12 L50 26 Q50 30 54 30 Q58 30 58 26 L58 12 L64 12 L64 26 Q64 36 54 36 Q44 36 44 26 Z M70 36 L78 12 L84 12 L92 36 L86 36 L84 30 L78 30 L76 36 Z M79.5 25 L82.5 25 L81 20 Z M92 12 L98 12 L103 28 L108 12 L114 12 L106 36 L100 36 Z M117 12 L123 12 L123 36 L117 36 Z M126 12 L132 12 L135 19 L138 12 L144 12 L138 24 L144 36 L138 36 L135 29 L132 36 L126 36 L132 24 Z" fill="#ffffff" fill-rule="evenodd"/>)svg"
    R"svg(<path d="M10 50 C22 40 30 60 42 50 C54 40 62 60 74 50 C86 40 94 60 106 50 C118 40 126 60 134 50" fill="none" stroke="#ffffff" stroke-width="3"/>)svg"
    R"svg(</svg>)svg";

} // namespace

VelkQuavixAboutDialog::VelkQuavixAboutDialog()
{
    partnerLogo = widgets::drawableFromSvg(partnerLogoSvg);
    if (partnerLogo != nullptr)
    {
        // A copy, because replaceColour changes the drawable itself. Only the parts that are
        // exactly white turn pale yellow; the dark plate stays as it is.
        hoverLogo = partnerLogo->createCopy();
        hoverLogo->replaceColour(juce::Colours::white, juce::Colour(0xffe0e0b0));
    }
    partnerButton = std::make_unique<juce::DrawableButton>("partnerButton", juce::DrawableButton::ImageFitted);
    partnerButton->setImages(partnerLogo.get(), hoverLogo.get());
    partnerButton->setMouseCursor(juce::MouseCursor::PointingHandCursor);
    // The whole sentence, address included, is the text looked up for translation. The escaped
    // bytes are an en dash in UTF-8.
    const auto tip = "Visit the QUAVIX website \xe2\x80\x93 " + std::string(partnerAddress);
    partnerButton->setTooltip(widgets::tr(tip.c_str()));
    partnerButton->addListener(this);
    addAndMakeVisible(*partnerButton);
    partnerButton->setBounds(66, 148, 144, 64);
}

VelkQuavixAboutDialog::~VelkQuavixAboutDialog()
{
    // The button is detached and deleted ahead of the two drawables it was given.
    partnerButton->removeListener(this);
    partnerButton = nullptr;
    hoverLogo = nullptr;
    partnerLogo = nullptr;
}

juce::DialogWindow* VelkQuavixAboutDialog::launch(juce::Component* centreAround, const juce::String& title)
{
    auto box = std::make_unique<VelkQuavixAboutDialog>();
    box->getTitleLabel().setText(title, juce::dontSendNotification);
    juce::DialogWindow::LaunchOptions options;
    // From here the options own the box, and the window takes it over at launch. The window
    // deletes itself when closed, so callers must not delete it.
    options.content.setOwned(box.release());
    options.dialogTitle = widgets::tr("About") + " " + title;
    options.dialogBackgroundColour = juce::Colours::white;
    options.componentToCentreAround = centreAround;
    options.useNativeTitleBar = true;
    options.resizable = false;
    auto* window = options.launchAsync();
    if (window != nullptr)
        window->setAlwaysOnTop(true);
    return window;
}

// Clicks on other buttons go to the base class; without that its own handling would be lost.
void VelkQuavixAboutDialog::buttonClicked(juce::Button* button)
{
    if (button == partnerButton.get())
        widgets::openWithDesktop(partnerAddress);
    else
        AboutDialog::buttonClicked(button);
}
} // namespace velk
