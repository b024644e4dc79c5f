/*
 * Runs the strip at the top of a processor's panel: preset navigation and search, undo and redo,
 * A/B settings, a menu, and the help and about windows. attach connects it by taking the processor
 * and settings manager from the panel; while there is no settings manager, the logo is the only
 * button that acts. Clicks go out to the settings manager or the panel, and preset names come back
 * through presetNameChanged. Changes to the subtitle arrive through SubtitleWatch, which defers a
 * new layout. updateLayout places all controls, and paint and the panel depend on the preset box
 * position it leaves behind.
 */
#include "ui/panels/ProcessorHeaderComponent.h"

#include "core/LanguageCode.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/panels/RescaleComponent.h"
#include "ui/themes/BaseTheme.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/AboutDialog.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>

namespace velk::audio
{
namespace
{
const char* const makerAddress = "https://velkdigital.example";

void setIcon(IconButton& button, const char* image)
{
    button.setIcon(velk::images::create(image));
    button.setMarginProportion(1.0f / 6.0f);
}

void setText(IconButton& button, const juce::String& text)
{
    button.setButtonText(text);
    button.setStyleFlags(IconButton::textStyle);
}

// Gives an empty string for a null processor, an absent property or a value that cannot be read as
// a string, so callers such as paint need no checks of their own.
juce::String processorString(BaseAudioProcessor* p, int id)
{
    if (p == nullptr || !p->hasProperty(id))
        return {};
    try
    {
        return juce::String::fromUTF8(p->getProperty<std::string>(id).c_str());
    }
    catch (const std::exception&)
    {
        return {};
    }
}
} // namespace

ProcessorHeaderComponent::ProcessorHeaderComponent()
{
    logoButton.setImages(velk::images::shared("Logo"));
    logoButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    logoButton.setWantsKeyboardFocus(false);
    // The dash goes through fromUTF8 because juce::String's plain char constructor expects ASCII.
    logoButton.setTooltip(juce::translate(juce::String("Visit the Velk Digital website ") +
                                          juce::String::fromUTF8("\xe2\x80\x93 ") + makerAddress));
    addAndMakeVisible(logoButton);
    logoButton.addListener(this);

    setIcon(undoButton, "Back");
    setIcon(redoButton, "Forward");
    setText(aButton, "A");
    setText(bButton, "B");
    setIcon(copyButton, "ArrowRight");
    setIcon(menuButton, "Cog");
    setIcon(nextButton, "ChevronRight");
    setIcon(previousButton, "ChevronLeft");
    setIcon(searchButton, "Zoom");
    // A is the side shown at the start. buttonClicked reads the current side from B's toggle
    // state, so the two states must stay opposite.
    aButton.setToggleState(true, juce::dontSendNotification);
    // The joined edges follow the order in updateLayout: undo-redo, A-copy-B and
    // previous-box-search-next. Moving a button there means changing its edges here.
    undoButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    redoButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    aButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    bButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    copyButton.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    nextButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    previousButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    searchButton.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    currentPresetButton.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    currentPresetButton.setTooltip(juce::translate("Show available presets"));
    currentPresetButton.setButtonText(juce::translate("Reset"));
    for (juce::Button* b : std::initializer_list<juce::Button*> { &undoButton, &redoButton, &aButton, &bButton,
                                                                  &copyButton, &menuButton, &nextButton,
                                                                  &previousButton, &searchButton,
                                                                  &currentPresetButton })
    {
        addAndMakeVisible(b);
        b->addListener(this);
    }
    // Added without being shown; enterSearchMode makes it visible in place of the preset button.
    addChildComponent(searchField);
    setSize(800, 200);
    // Clicks on the bare strip pass to whatever lies behind it, while the child buttons still
    // receive theirs.
    setInterceptsMouseClicks(false, true);
}

ProcessorHeaderComponent::~ProcessorHeaderComponent()
{
    subtitleWatch.watch(nullptr);
    if (settingsManager != nullptr)
        settingsManager->removeListener(this);
    // The list has this header as its model and sits in the panel, so it goes while the header is
    // still whole.
    searchResultsList.reset();
}

// Matches the component name, not the button text, which changes on the preset button. Only direct
// children are searched, and a missing name throws instead of returning null.
juce::Button& ProcessorHeaderComponent::getButton(const juce::String& componentName)
{
    for (auto* c : getChildren())
        if (auto* b = dynamic_cast<juce::Button*>(c); b != nullptr && c->getName() == componentName)
            return *b;
    throw std::invalid_argument("no header button " + componentName.toStdString());
}

// The panel and its processor must not be null, as both are dereferenced; the settings manager may
// be.
void ProcessorHeaderComponent::attach(ProcessorUI* newPanel)
{
    // Has to come before settingsManager is replaced, or the former manager would keep a pointer
    // to this header.
    if (settingsManager != nullptr)
        settingsManager->removeListener(this);
    panel = newPanel;
    processor = panel->getProcessor();
    settingsManager = panel->getSettingsManager();
    title = juce::translate(juce::String::fromUTF8(processor->getName().c_str()));
    subtitleWatch.watch(processor);
    if (settingsManager != nullptr)
    {
        // The listener hears only of later changes, so the current name is fetched once here.
        setPresetButtonText(settingsManager->getCurrentPresetName());
        settingsManager->addListener(this);
    }
    updateLayout();
}

// The id must differ from 0 and from those of the built-in entries, which handleDisplayMenuResult
// takes for itself. A known id is updated in place and so keeps its position, which decides the
// menu order among equal remainders.
void ProcessorHeaderComponent::setAdditionalCommand(int id, const juce::String& text, bool enabled, bool ticked)
{
    for (auto& [key, command] : additionalCommands)
        if (key == id)
        {
            command = { text, enabled, ticked };
            return;
        }
    additionalCommands.emplace_back(id, MenuCommand { text, enabled, ticked });
}

// Hidden controls are still given bounds by updateLayout, so getPresetBoxIndent keeps its meaning
// with presets off.
void ProcessorHeaderComponent::enablePresets(bool enable, int extraIndent)
{
    presetsEnabled = enable;
    presetBoxExtraIndent = extraIndent;
    for (juce::Component* c : std::initializer_list<juce::Component*> { &previousButton, &nextButton,
                                                                        &currentPresetButton, &searchButton })
        c->setVisible(enable);
    updateLayout();
}

int ProcessorHeaderComponent::getPresetBoxIndent() const
{
    return previousButton.getX();
}

// Works inwards from both ends, and the preset box takes what is left. With width 800, no theme
// and no extra indent, m is 8, f is 784 and l is max(140, 144) = 144. The previous button covers
// 152 to 176; from the right edge at 792 the controls and gaps run down to the search button at
// 564, so the box is 388 wide.
void ProcessorHeaderComponent::updateLayout()
{
    auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel());
    const int m = theme != nullptr ? theme->getHeaderMargin() : 8;
    const int w = getWidth();
    int t = 144;
    // The title can only be measured with a theme and a processor; otherwise the fixed 144 stands.
    if (theme != nullptr && processor != nullptr)
        t = int(theme->getTitleWidth(title, processorString(processor, 8))) + 96;
    logoButton.setBounds(m, m - 4, 32, 32);
    const int f = std::max(0, w - 2 * m);
    int l = int((w - 520) * 0.5);
    // The centred position gives way to the title and the extra indent, but stops at f, so the
    // widths computed below shrink to 0 and do not turn negative.
    l = std::min(std::max(l, t + presetBoxExtraIndent), f);
    const int y = m;
    previousButton.setBounds(m + l, y, std::max(0, std::min(24, f - l)), 24);
    int right = m + f;
    const int left = previousButton.getRight();
    // Takes width off the right end, so the calls run from right to left on screen. Each width is
    // cut to the space remaining, which means that in a narrow header the controls placed last
    // vanish first and right does not pass left.
    auto place = [&](juce::Component& c, int width) {
        const int cw = std::max(0, std::min(width, right - left));
        right -= cw;
        c.setBounds(right, y, cw, 24);
    };
    auto gap = [&] { right -= std::max(0, std::min(12, right - left)); };
    place(menuButton, 24);
    gap();
    place(bButton, 24);
    place(copyButton, 24);
    place(aButton, 24);
    gap();
    place(redoButton, 24);
    place(undoButton, 24);
    gap();
    place(nextButton, 24);
    place(searchButton, 24);
    currentPresetButton.setBounds(left, y, std::max(0, right - left), 24);
    searchField.setBounds(currentPresetButton.getBounds());
    // The list is a child of the panel so that it can hang below the strip. These header
    // coordinates fit there as long as the header sits at the panel's origin.
    if (searchResultsList != nullptr)
        searchResultsList->setBounds(currentPresetButton.getX(), m + 24, currentPresetButton.getWidth(), 240);
}

void ProcessorHeaderComponent::layOutAgain()
{
    // Read before updateLayout moves the preset box, for the comparison below. The panel is laid
    // out again only if the box really moved, while the repaint is needed even for a mere colour
    // change.
    const int indent = getPresetBoxIndent();
    updateLayout();
    repaint();
    if (panel != nullptr && getParentComponent() == panel && getPresetBoxIndent() != indent)
        panel->resized();
}

void ProcessorHeaderComponent::SubtitleWatch::watch(BaseAudioProcessor* processor)
{
    // Without this return, watching the same processor again would drop an update that is still
    // pending.
    if (processor == watched)
        return;
    if (watched != nullptr)
        static_cast<PropertyContainer*>(watched)->removeListener(this);
    // Drops an update queued for the former processor. With a null argument it also ensures that
    // no late callback reaches a header being destroyed.
    cancelPendingUpdate();
    watched = processor;
    if (watched != nullptr)
        static_cast<PropertyContainer*>(watched)->addListener(this);
}

void ProcessorHeaderComponent::SubtitleWatch::propertyChanged(int id, const Variant&)
{
    // The asynchronous update moves the work to the message thread and folds a burst of changes
    // into one layout.
    if (id == 8 || id == 9) // the subtitle and its marker colour
        triggerAsyncUpdate();
}

void ProcessorHeaderComponent::SubtitleWatch::handleAsyncUpdate()
{
    header.layOutAgain();
}

void ProcessorHeaderComponent::paint(juce::Graphics& g)
{
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
    {
        const juce::String subtitle = processorString(processor, 8);
        // Zero is a fully transparent colour, and it stays in force when the property is absent or
        // cannot be read.
        juce::uint32 marker = 0;
        if (processor != nullptr && processor->hasProperty(9))
        {
            try
            {
                marker = processor->getProperty<juce::uint32>(9);
            }
            catch (const std::exception&)
            {
            }
        }
        // The fourth argument is the preset box's x less the extra indent and a further 16: an x
        // of 300 with an extra indent of 40 gives 244.
        theme->paintHeaderBackground(g, getWidth(), height, getPresetBoxIndent() - presetBoxExtraIndent - 16, title,
                                     subtitle, juce::Colour(marker));
    }
    else
    {
        g.setColour(juce::Colours::white);
        g.fillRect(0, 0, getWidth(), height);
    }
}

void ProcessorHeaderComponent::buttonClicked(juce::Button* button)
{
    // Stands ahead of the settings manager check, so the logo works on a header that has none.
    if (button == &logoButton)
        widgets::openWithDesktop(makerAddress);
    if (settingsManager == nullptr)
        return;
    if (button == &undoButton)
        settingsManager->undo();
    else if (button == &redoButton)
        settingsManager->redo();
    else if (button == &aButton || button == &bButton)
    {
        const bool toB = button == &bButton;
        // switchToAlternateSettings swaps without being told a side, so a press on the side
        // already shown must stop here or it would leave that side.
        if (toB == bButton.getToggleState())
            return; // that side is shown already
        settingsManager->switchToAlternateSettings();
        aButton.setToggleState(!toB, juce::dontSendNotification);
        bButton.setToggleState(toB, juce::dontSendNotification);
        // The arrow points from the side shown to the other one, the direction in which a copy
        // goes.
        setIcon(copyButton, toB ? "ArrowLeft" : "ArrowRight");
        copyButton.repaint();
    }
    else if (button == &copyButton)
        settingsManager->copyToAlternate();
    else if (button == &nextButton)
        settingsManager->selectNextPreset();
    else if (button == &previousButton)
        settingsManager->selectPreviousPreset();
    else if (button == &searchButton)
    {
        if (isSearching())
            leaveSearchMode();
        else
            enterSearchMode();
    }
    else if (button == &currentPresetButton && panel != nullptr)
        panel->showPresetMenu(&currentPresetButton, searchButton.getWidth() + currentPresetButton.getWidth());
    else if (button == &menuButton)
        showDisplayMenu();
}

void ProcessorHeaderComponent::setPresetButtonText(const juce::String& text)
{
    if (currentPresetButton.getButtonText() != text)
        currentPresetButton.setButtonText(text);
}

void ProcessorHeaderComponent::presetNameChanged(const juce::String& name)
{
    setPresetButtonText(name);
}

// Search ----------------------------------------------------------------------

void ProcessorHeaderComponent::enterSearchMode()
{
    // The panel hosts the results list, so there is no search without one.
    if (panel == nullptr)
        return;
    searchResultsList = std::make_unique<juce::ListBox>("presetSearchResults", this);
    panel->addAndMakeVisible(*searchResultsList);
    // updateLayout skips a null list, so it has to follow the creation above for the list to get
    // its bounds.
    updateLayout();
    searchResultsList->setMouseMoveSelectsRows(true);
    searchButton.setToggleState(true, juce::dontSendNotification);
    searchField.clear();
    searchField.setVisible(true);
    searchField.addListener(this);
    currentPresetButton.setVisible(false);
    // leaveSearchMode keeps the old results, so a search with empty text replaces them before the
    // list is refreshed.
    if (settingsManager != nullptr)
        settingsManager->searchForPresets({}, searchResults);
    searchResultsList->updateContent();
    // JUCE expects a component to be on screen when it takes the keyboard focus.
    if (isShowing())
        searchField.grabKeyboardFocus();
}

void ProcessorHeaderComponent::leaveSearchMode()
{
    searchResultsList.reset();
    searchButton.setToggleState(false, juce::dontSendNotification);
    searchField.setVisible(false);
    searchField.removeListener(this);
    // Follows presetsEnabled, since a header with presets switched off must not get the button
    // back.
    currentPresetButton.setVisible(presetsEnabled);
}

void ProcessorHeaderComponent::textEditorTextChanged(juce::TextEditor& editor)
{
    if (settingsManager == nullptr)
        return;
    settingsManager->searchForPresets(editor.getText(), searchResults);
    // The list box keeps its own idea of the row count and must be told when the results change.
    if (searchResultsList != nullptr)
        searchResultsList->updateContent();
}

int ProcessorHeaderComponent::getNumRows()
{
    return int(searchResults.size());
}

void ProcessorHeaderComponent::paintListBoxItem(int row, juce::Graphics& g, int width, int rowHeight, bool selected)
{
    // Filled before the range check, so a row beyond the results still gets a background.
    g.fillAll(findColour(selected ? BaseTheme::highlightColourId : BaseTheme::displayColourId));
    if (row < 0 || row >= int(searchResults.size()))
        return;
    g.setColour(selected ? juce::Colours::black : juce::Colours::white);
    g.drawText(searchResults[size_t(row)].first, 4, 0, std::max(0, width - 8), std::max(0, rowHeight),
               juce::Justification::centredLeft, true);
}

void ProcessorHeaderComponent::listBoxItemClicked(int row, const juce::MouseEvent&)
{
    if (settingsManager != nullptr && row >= 0 && row < int(searchResults.size()))
    {
        // A copy, so the path survives if loading the preset changes the results.
        const auto path = searchResults[size_t(row)].second;
        // The reset entry stands for no file; it selects preset 0 instead of importing.
        if (ProcessorSettingsManager::isResetPath(path))
            settingsManager->setCurrentPresetIndex(0);
        else
        {
            // Must precede the import, so that undo returns to the settings from before it.
            settingsManager->storeUndoState();
            settingsManager->importFromPresetFile(juce::File(path), {}, true);
        }
    }
    // Destroying the list inside its own click handler is not safe.
    juce::Component::SafePointer<ProcessorHeaderComponent> self(this);
    // Search mode ends even when the row was out of range. The safe pointer covers a header
    // deleted before the posted call runs.
    juce::MessageManager::callAsync([self] {
        if (self != nullptr)
            self->leaveSearchMode();
    });
}

// Display menu ----------------------------------------------------------------

void ProcessorHeaderComponent::updatePlugInMenu()
{
    // The menu is built anew each time it is shown, so changes to the commands, title and scaling
    // are picked up.
    displayMenu.clear();
    if (panel != nullptr && panel->isPlugIn())
    {
        displayMenu.addSectionHeader(juce::translate("UI Scaling"));
        scale = panel->getScaling();
        juce::PopupMenu::Item item(juce::translate("UI Scaling"));
        item.itemID = scalingItemId;
        // The item holds its custom component by reference count, so the raw new needs no matching
        // delete.
        item.customComponent = new RescaleComponent(scale);
        displayMenu.addItem(std::move(item));
        displayMenu.addSeparator();
    }
    // Sorting a copy leaves additionalCommands in the order of registration, on which the next
    // build relies.
    std::vector<std::pair<int, MenuCommand>> commands = additionalCommands;
    // Newest first among equal remainders, then by id modulo 101.
    std::reverse(commands.begin(), commands.end());
    // The sort must be stable to keep the reversed order among equal remainders. Ids 5, 106 and
    // 203, added in that order, have remainders 5, 5 and 1 and appear as 203, 106, 5.
    std::stable_sort(commands.begin(), commands.end(),
                     [](const auto& a, const auto& b) { return a.first % 101 < b.first % 101; });
    for (const auto& [id, command] : commands)
        displayMenu.addItem(id, command.text, command.enabled, command.ticked);
    if (!commands.empty())
        displayMenu.addSeparator();
    if (showHelpEntry)
        displayMenu.addItem(helpId, juce::translate("Help..."));
    if (panel != nullptr)
    {
        // The preferences entry appears only if the panel or the settings manager has at least one
        // property to offer.
        std::vector<std::shared_ptr<BasePropertyRepresentation>> own, ofProcessor;
        panel->getPreferencesProperties(own);
        if (settingsManager != nullptr)
            settingsManager->getPreferencesProperties(ofProcessor);
        if (!own.empty() || !ofProcessor.empty())
            displayMenu.addItem(preferencesId, juce::translate("Show Preferences..."));
    }
    displayMenu.addSeparator();
    displayMenu.addItem(aboutId, juce::translate("About") + " " + title + "...");
}

void ProcessorHeaderComponent::showDisplayMenu()
{
    updatePlugInMenu();
    // The menu returns at once and reports later, by which time the header may have been deleted
    // along with its panel.
    juce::Component::SafePointer<ProcessorHeaderComponent> self(this);
    displayMenu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&menuButton), [self](int result) {
        if (self != nullptr)
            self->handleDisplayMenuResult(result);
    });
}

void ProcessorHeaderComponent::handleDisplayMenuResult(int result)
{
    if (result == aboutId)
        showAboutDialog();
    else if (result == helpId)
        showHelp();
    else if (result == preferencesId && panel != nullptr)
        panel->showPreferences();
    else if (result != 0 && result != scalingItemId) // not dismissed, not the scaling control
        customMenuCommand(result);
    // Runs for every result, a dismissal included, so a scale changed while the menu was open is
    // still applied. The property holds a whole percentage: 1.25 is stored as 125.
    if (panel != nullptr)
    {
        panel->setProperty(ProcessorUI::scalingProperty, int(std::nearbyint(scale * 100.0f)), true);
        // One pixel narrower and back, so that the panel lays itself out again.
        const int width = panel->getWidth();
        // JUCE does not call resized when the size stays the same, hence the detour through
        // another width.
        panel->setSize(width - 1, panel->getHeight());
        panel->setSize(width, panel->getHeight());
    }
}

void ProcessorHeaderComponent::customMenuCommand(int id)
{
    onMenuCommand(id);
    listeners.call([id](Listener& l) { l.menuCommand(id); });
}

// Any listener can replace the standard window by setting its flag.
void ProcessorHeaderComponent::showAboutDialog()
{
    bool handled = false;
    listeners.call([&handled](Listener& l) {
        // Fresh for each listener, and combined with "or", so a later listener cannot undo an
        // earlier one's yes. All of them are asked, even after one has answered.
        bool h = false;
        l.showCustomAboutWindow(h);
        handled = handled || h;
    });
    if (handled)
        return;
    auto* box = new AboutDialog();
    box->getTitleLabel().setText(title, juce::dontSendNotification);
    juce::DialogWindow::LaunchOptions options;
    // Hands the box to the dialog, which deletes it; it must not be deleted here.
    options.content.setOwned(box);
    options.dialogTitle = juce::translate("About") + " " + title;
    options.componentToCentreAround = panel;
    options.dialogBackgroundColour = juce::Colours::white;
    options.useNativeTitleBar = true;
    options.resizable = false;
    if (auto* window = options.launchAsync())
        window->setAlwaysOnTop(true);
}

// Lower-cases the name and drops spaces and colons: "Stereo EQ: Mid" gives "stereoeqmid.html".
juce::String ProcessorHeaderComponent::helpPageName(const juce::String& processorName)
{
    return processorName.toLowerCase().removeCharacters(" :") + ".html";
}

// Looks in the user's data folder first, then in the two system-wide ones. If none has the file,
// the user path is returned all the same, so callers must test for existence.
juce::File ProcessorHeaderComponent::getBundleHelpFile(const juce::String& name, const juce::String& code)
{
    // Unlike the page name, the folder keeps its case and spaces, and a colon becomes a space:
    // "EQ:Mid" gives "EQ Mid".
    const juce::String tail = "Velk Digital/" + name.replace(":", " ") + "/Help/" + code + "/index.html";
    juce::File user;
    // Only an absolute path counts; an unset, empty or relative variable falls back to the folder
    // under the home directory.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/')
        user = juce::File(juce::String::fromUTF8(xdg));
    else
        user = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share");
    for (const juce::File& base : { user, juce::File("/usr/local/share"), juce::File("/usr/share") })
        if (base.getChildFile(tail).existsAsFile())
            return base.getChildFile(tail);
    return user.getChildFile(tail);
}

// Tries the processor's own folder, then that of the suite named by property 6, then a shared one.
// The last is returned untested, which is why showHelp checks the result.
juce::File ProcessorHeaderComponent::getHelpFile(const juce::String& code) const
{
    auto usable = [](const juce::File& f) { return f.getFullPathName().isNotEmpty() && f.existsAsFile(); };
    const juce::String name = processor != nullptr ? juce::String::fromUTF8(processor->getName().c_str()) : "";
    const juce::File own = getBundleHelpFile(name, code);
    if (usable(own))
        return own;
    juce::String suite = processorString(processor, 6);
    // Without a suite the second lookup just repeats the first and falls through to the shared
    // folder.
    if (suite.isEmpty())
        suite = name;
    const juce::File ofSuite = getBundleHelpFile(suite, code);
    if (usable(ofSuite))
        return ofSuite;
    return getBundleHelpFile("Tessiva", code);
}

void ProcessorHeaderComponent::showHelp()
{
    const juce::String code = juce::String(editing::properties::getLanguageCode());
    juce::File help = getHelpFile(code);
    // English is the fallback when no folder has the user's language.
    if (!help.existsAsFile())
        help = getHelpFile("en");
    const juce::String name = processor != nullptr ? juce::String::fromUTF8(processor->getName().c_str()) : "";
    // The index page found above only locates the folder; what opens is the processor's own page
    // beside it, in the same language.
    widgets::openWithDesktop(help.getSiblingFile(helpPageName(name)).getFullPathName());
}

} // namespace velk::audio
