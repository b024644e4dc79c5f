/*
 * Connects a processor to its panel. Change callbacks only set atomic flags, and a timer collects
 * them and refreshes the controls, so that bursts of changes merge and no component is touched
 * from the calling thread. Panel settings such as size, tooltips and scaling are kept as
 * properties, whose changes take effect in onPropertyChanged. Controls find their parameters by
 * component name. The preset menu, files and clipboard all go through the settings manager, and
 * each of those actions does nothing when there is none.
 */
#include "ui/panels/ProcessorUI.h"

#include "core/LanguageCode.h"
#include "core/Localization.h"
#include "ui/themes/BaseTheme.h"

#include <algorithm>
#include <cmath>

namespace velk::audio
{
namespace
{
// Key of the language in the shared properties container. currentLanguage reads it and the
// language case of onPropertyChanged writes it, so both must use the same one.
constexpr int userInterfaceLanguageId = 4;

localization::Language currentLanguage()
{
    return editing::properties::_gPropertiesContainer.getProperty<localization::Language>(userInterfaceLanguageId,
                                                                                         localization::English);
}
} // namespace

void ProcessorUI::ResizeGripMouseListener::mouseDoubleClick(const juce::MouseEvent&)
{
    // A default size of zero in either direction means that none is set, and the double click then
    // does nothing. The position stays as it is.
    if (panel.defaultSize.x > 0 && panel.defaultSize.y > 0)
        panel.setBounds(panel.getX(), panel.getY(), panel.defaultSize.x, panel.defaultSize.y);
}

ProcessorUI::ProcessorUI(BaseAudioProcessor* p) : processor(p)
{
    setName(juce::String::fromUTF8(processor->getName().c_str()));
    // Wide limits for the time being: the first call of resized takes the panel's first size as
    // the minimum.
    constrainer.setMinimumSize(0, 0);
    constrainer.setMaximumSize(0x3fffffff, 0x3fffffff);
    resizer = std::make_unique<juce::ResizableCornerComponent>(this, &constrainer);
    addAndMakeVisible(*resizer);

    // At least one, so that the array is never empty. The capacity is fixed from here on;
    // recordParameter answers an index beyond it with a full refresh.
    pendingCapacity = std::max(1, processor->getNumOfParameters());
    // make_unique value-initialises the array, so the flags start as false.
    pendingParameters = std::make_unique<std::atomic<bool>[]>(size_t(pendingCapacity));

    // Defaults are filled in only where no value exists, so a value set earlier survives.
    if (!hasProperty(widthProperty))
        setProperty(widthProperty, 0, false);
    if (!hasProperty(heightProperty))
        setProperty(heightProperty, 0, false);
    if (!hasProperty(tooltipsProperty))
        setProperty(tooltipsProperty, true, false);
    if (!hasProperty(scalingProperty))
        setProperty(scalingProperty, 100, false);
    // Set without asking, unlike the others, because the shared container holds the language and
    // this property only mirrors it.
    setProperty(languageProperty, currentLanguage(), false);

    {
        // Keeps the format from changing during the read. The block ends the lock before the
        // listener is added.
        const std::lock_guard<std::recursive_mutex> lock(processor->getProcessingLock());
        inputRate.store(processor->getInputFormat().sampleRate);
    }
    // Callbacks may arrive from here on, possibly on another thread, so the flag array and the
    // rate have to be ready by now.
    processor->addListener(&announcements);
    resizer->addMouseListener(&gripListener, false);
    startTimer(deliveryIntervalMs);
}

ProcessorUI::~ProcessorUI()
{
    // Stopped first, so that no delivery runs on a panel that is partly taken down.
    stopTimer();
    preferencesPage.reset();
    // The processor holds a pointer to this member, so it has to be taken out before the panel
    // goes.
    processor->removeListener(&announcements);
    if (resizer != nullptr)
        resizer->removeMouseListener(&gripListener);
    resizer.reset();
    tooltipWindow.reset();
}

// Notifications ---------------------------------------------------------------

void ProcessorUI::Announcements::formatChanged(const AudioFormat& input, const AudioFormat&)
{
    // The rate is stored before the flag is released, so whoever takes the flag also sees the new
    // rate. The formats themselves are not kept; deliverPendingChanges reads them again.
    panel.inputRate.store(input.sampleRate, std::memory_order_relaxed);
    panel.formatPending.store(true, std::memory_order_release);
}

void ProcessorUI::parameterChanged(int index, float, const void* sender)
{
    recordParameter(index, sender);
}

void ProcessorUI::recordParameter(int index, const void* sender)
{
    // A change sent by the panel itself needs no way back to its controls.
    if (sender == this)
        return;
    // Indices outside the array have no slot of their own, so they ask for a refresh of
    // everything.
    if (index >= 0 && index < pendingCapacity)
    {
        // The slot has to be set before the summary flag. The other way round, the timer could
        // take the summary, find the slot still empty, and leave the change lying until another
        // one arrives. The release here pairs with the acquire in deliverPendingChanges.
        pendingParameters[size_t(index)].store(true, std::memory_order_relaxed);
        anyParameterPending.store(true, std::memory_order_release);
    }
    else
        everythingPending.store(true, std::memory_order_release);
}

void ProcessorUI::settingsChanged()
{
    everythingPending.store(true, std::memory_order_release);
}

void ProcessorUI::formatChanged(const AudioFormat&, const AudioFormat&)
{
    // deliverPendingChanges calls this before it looks at the flag, so the refresh happens in the
    // same pass.
    everythingPending.store(true, std::memory_order_release);
}

void ProcessorUI::timerCallback()
{
    deliverPendingChanges();
}

void ProcessorUI::deliverPendingChanges()
{
    // Taking and clearing the flag in one step before the work means that a change arriving
    // meanwhile sets it again and is handled on the next tick.
    if (formatPending.exchange(false, std::memory_order_acquire))
    {
        // Copies are taken under the lock and passed on after it is released, so panel code does
        // not hold up processing.
        AudioFormat input, output;
        {
            const std::lock_guard<std::recursive_mutex> lock(processor->getProcessingLock());
            input = processor->getInputFormat();
            output = processor->getOutputFormat();
        }
        formatChanged(input, output);
    }
    if (everythingPending.exchange(false, std::memory_order_acquire))
    {
        // Single changes are covered by the full refresh.
        anyParameterPending.store(false);
        // Cleared before the refresh, not after it: a change that comes in while the controls are
        // updated sets its slot again and is not lost.
        for (int i = 0; i < pendingCapacity; ++i)
            pendingParameters[size_t(i)].store(false, std::memory_order_relaxed);
        updateParameterControls();
        return;
    }
    if (!anyParameterPending.exchange(false, std::memory_order_acquire))
        return;
    // The exchange stands first in the condition, so a slot is cleared even if its parameter no
    // longer exists. The value is read now, so several changes between two ticks arrive as one
    // update with the latest value.
    for (int i = 0; i < pendingCapacity; ++i)
        if (pendingParameters[size_t(i)].exchange(false, std::memory_order_relaxed) && processor->hasParameter(i))
            updateParameterControl(i, processor->getParameterValue(i));
}

void ProcessorUI::updateParameterControl(int, float)
{
    // The fallback for a panel that does not update single controls: each changed parameter
    // refreshes them all.
    updateParameterControls();
}

// Panel settings --------------------------------------------------------------

void ProcessorUI::getPreferencesProperties(std::vector<std::shared_ptr<BasePropertyRepresentation>>& list)
{
    // Outside plug-in mode nothing is added, so showPreferences opens a page only if the settings
    // manager supplies entries.
    if (!plugInMode)
        return;
    list.push_back(std::make_shared<HeaderRepresentation>(juce::translate("User Interface Settings").toStdString()));
    std::vector<std::tuple<localization::Language, std::string>> choices;
    // A copy is sorted, so the member keeps its own order. The order is that of the enum values,
    // not of the names shown.
    auto sorted = languages;
    std::sort(sorted.begin(), sorted.end());
    for (auto language : sorted)
        choices.emplace_back(language, localization::getLanguageName(language));
    list.push_back(std::make_shared<MultipleChoiceRepresentation<localization::Language>>(
        languageProperty, juce::translate("UI language").toStdString(), choices));
    if (offersTooltipOption)
        list.push_back(std::make_shared<MultipleChoiceRepresentation<bool>>(
            tooltipsProperty, juce::translate("Show tooltips").toStdString(),
            std::vector<std::tuple<bool, std::string>> { { false, juce::translate("No").toStdString() },
                                                         { true, juce::translate("Yes").toStdString() } }));
}

void ProcessorUI::showPreferences()
{
    std::vector<std::shared_ptr<BasePropertyRepresentation>> list;
    auto* manager = getSettingsManager();
    if (manager == nullptr)
        return;
    getPreferencesProperties(list);
    manager->getPreferencesProperties(list);
    std::vector<std::pair<int, std::string>> keys;
    manager->getPersistentProperties(keys);
    // The page edits the panel's properties, so the processor's values are copied there first. An
    // edit returns through the default case of onPropertyChanged.
    for (const auto& [id, key] : keys)
        if (processor->hasProperty(id)) // the page shows only what the processor holds
            setProperty(id, processor->getVariant(id), true);
    if (list.empty())
        return;
    // The page is made once and kept; later calls only empty and refill it.
    if (preferencesPage != nullptr)
        preferencesPage->clearRepresentations();
    else
    {
        preferencesPage = std::make_unique<PropertyEditor>(juce::translate("Preferences"), this, PropertyEditor::window);
        preferencesPage->autoSize = false;
        // Added without being shown, so it becomes visible only when it is filled and placed.
        addChildComponent(*preferencesPage);
    }
    // Leaves the top 40 pixels free. In a panel 30 high the height becomes max(0, -10) = 0 rather
    // than negative.
    preferencesPage->setBounds(0, 40, getWidth(), std::max(0, getHeight() - 40));
    preferencesPage->addRepresentations({ list.begin(), list.end() });
    preferencesPage->setVisible(true);
    preferencesPage->toFront(false);
}

void ProcessorUI::getPersistentProperties(std::vector<std::pair<int, std::string>>& list)
{
    // A panel of fixed size leaves its size out, and onPropertyChanged ignores both values for it
    // as well. The language is absent because it lives in the shared container.
    if (resizable)
    {
        list.emplace_back(widthProperty, "Width");
        list.emplace_back(heightProperty, "Height");
    }
    list.emplace_back(tooltipsProperty, "EnableTooltips");
    list.emplace_back(scalingProperty, "UIScaling");
}

float ProcessorUI::getScaling() const
{
    // The property is limited when it is read, so a stored value out of range cannot shrink or
    // blow up the panel beyond the two limits.
    const int percent = std::clamp(getProperty<int>(scalingProperty, 100), minimumScaling, maximumScaling);
    return float(percent) / 100.0f;
}

void ProcessorUI::onPropertyChanged(int id, const Variant& value)
{
    switch (id)
    {
    case widthProperty:
    case heightProperty:
    {
        const int stored = std::clamp(value.get<int>(), 0, maximumStoredSize);
        // Before the first layout the minimum size is not known yet, so a size set that early is
        // only stored.
        if (!resizable || !laidOut)
            return;
        if (id == widthProperty)
        {
            // Raises small values to the minimum: the default of 0 with a minimum of 400 gives
            // 400.
            const int w = std::max(stored, constrainer.getMinimumWidth());
            // setSize leads to resized, which writes the property and so comes back here. The
            // comparison ends that circle once the width agrees.
            if (w != getWidth())
                setSize(w, getHeight());
        }
        else
        {
            const int h = std::max(stored, constrainer.getMinimumHeight());
            if (h != getHeight())
                setSize(getWidth(), h);
        }
        return;
    }
    case tooltipsProperty:
        if (tooltipWindowEnabled && value.get<bool>())
            tooltipWindow = std::make_unique<juce::TooltipWindow>(this, 700);
        else
            tooltipWindow.reset();
        return;
    case languageProperty:
    {
        const auto language = value.get<localization::Language>();
        // Nothing has changed for the user when the value equals the stored language, as with the
        // value the constructor sets, so no message appears.
        if (language == currentLanguage())
            return;
        juce::AlertWindow::showMessageBoxAsync(
            juce::MessageBoxIconType::InfoIcon, juce::translate("Language changed"),
            juce::translate("The language will be changed when you restart your host application."),
            juce::translate("OK"), this);
        // From here on currentLanguage returns the new choice, so choosing it again shows no
        // second message.
        editing::properties::_gPropertiesContainer.setProperty(userInterfaceLanguageId, language, true);
        return;
    }
    case scalingProperty:
    {
        // Read through getScaling rather than from the value passed in, so the limits apply here
        // too.
        const float s = getScaling();
        setTransform(s == 1.0f ? juce::AffineTransform() : juce::AffineTransform::scale(s));
        return;
    }
    default:
        // Ids from this start value up belong to the processor and are passed on; other unknown
        // ids are ignored.
        if (id >= processorPropertiesStart)
            processor->setProperty(id, value, true);
        return;
    }
}

void ProcessorUI::enablePlugInMode()
{
    plugInMode = true;
    tooltipWindowEnabled = true;
    // Until tooltipWindowEnabled is set, a change of the property makes no window, so it has to be
    // created here if the option is on.
    if (getProperty<bool>(tooltipsProperty, true))
        tooltipWindow = std::make_unique<juce::TooltipWindow>(this, 700);
    updateParameterControls();
}

double ProcessorUI::getCurrentSampleRate() const
{
    const double rate = inputRate.load(std::memory_order_relaxed);
    // Gives 48000 until a real rate is known, so callers may divide by the result.
    return rate > 0.0 ? rate : 48000.0;
}

void ProcessorUI::resized()
{
    if (!laidOut)
    {
        // The first size the panel gets becomes the smallest one the user can drag it to.
        constrainer.setMinimumSize(getWidth(), getHeight());
        // Keeps the maximum from ending up below the new minimum: a limit of 500 on a panel 600
        // wide is raised to 600.
        constrainer.setMaximumSize(std::max(constrainer.getMaximumWidth(), getWidth()),
                                   std::max(constrainer.getMaximumHeight(), getHeight()));
        // Has to be set before the properties are written below, as onPropertyChanged ignores
        // sizes until then.
        laidOut = true;
    }
    if (preferencesPage != nullptr)
        preferencesPage->setBounds(0, 40, getWidth(), std::max(0, getHeight() - 40));
    setProperty(widthProperty, getWidth(), true);
    setProperty(heightProperty, getHeight(), true);
    if (resizer != nullptr)
        resizer->setBounds(getWidth() - 16, getHeight() - 16, 16, 16);
}

void ProcessorUI::paintBackground(juce::Graphics& g, int width, int height)
{
    // Under a look and feel that is not a BaseTheme nothing is painted here.
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, width, height);
}

// Parameter mapping -----------------------------------------------------------

bool ProcessorUI::matchesParameter(const juce::Component& component, int index) const
{
    if (!processor->hasParameter(index))
        return false;
    const std::string name = processor->getParameterDescription(index).name;
    // A prefix is enough, so a control named "Gain knob" belongs to the parameter "Gain". Empty
    // names are ruled out because each text starts with an empty one.
    return !name.empty() && component.getName().startsWith(juce::String::fromUTF8(name.c_str()));
}

int ProcessorUI::getControlParameterIndex(juce::Component* component)
{
    if (component == nullptr)
        return -1;
    const int count = processor->getNumOfParameters();
    // The lowest matching index wins, so the order counts for parameters whose names begin alike.
    for (int i = 0; i < count; ++i)
        if (matchesParameter(*component, i))
            return i;
    return -1;
}

void ProcessorUI::setAutomationHighlight(int index, bool on, const juce::Colour& colour)
{
    // The colour is also recorded by index, and kept even if no control matches at the moment.
    if (on)
        highlightColours[index] = colour;
    else
        highlightColours.erase(index);
    for (auto* child : getChildren())
    {
        if (!matchesParameter(*child, index))
            continue;
        // Switching off writes the theme's colour into the control; it does not remove the
        // control's own setting.
        auto pick = [&](int colourId) { return on ? colour : getLookAndFeel().findColour(colourId); };
        if (auto* slider = dynamic_cast<juce::Slider*>(child))
            slider->setColour(juce::Slider::rotarySliderFillColourId, pick(juce::Slider::rotarySliderFillColourId));
        else if (auto* toggle = dynamic_cast<juce::ToggleButton*>(child))
            toggle->setColour(juce::ToggleButton::textColourId, pick(juce::ToggleButton::textColourId));
        else if (auto* button = dynamic_cast<juce::TextButton*>(child))
        {
            button->setColour(juce::TextButton::textColourOnId, pick(juce::TextButton::textColourOnId));
            button->setColour(juce::TextButton::textColourOffId, pick(juce::TextButton::textColourOffId));
        }
    }
}

// Presets ---------------------------------------------------------------------

void ProcessorUI::loadPresetEntries(juce::PopupMenu& menu, const juce::ValueTree& node)
{
    // Folders become submenus by recursion. A preset's item id is firstPresetId plus its Index,
    // and handlePresetMenuResult subtracts the same base: Index 7 comes back as preset 7.
    for (int i = 0; i < node.getNumChildren(); ++i)
    {
        const auto child = node.getChild(i);
        if (child.hasType("PresetFolder"))
        {
            juce::PopupMenu sub;
            loadPresetEntries(sub, child);
            menu.addSubMenu(child.getProperty("Name").toString(), sub, true);
        }
        else if (child.hasType("Preset"))
            menu.addItem(firstPresetId + int(child.getProperty("Index")), child.getProperty("Name").toString(), true,
                         false);
    }
}

void ProcessorUI::updatePresetMenu()
{
    presetMenu.clear();
    auto* manager = getSettingsManager();
    if (manager == nullptr)
        return;
    // Reads the folders again, so files added since the last time appear, and the ids in the menu
    // fit the manager's present numbering.
    manager->updatePresetTree();
    const auto root = manager->getPresetTree();
    for (int i = 0; i < root.getNumChildren(); ++i)
    {
        presetMenu.addSectionHeader(juce::translate(root.getChild(i).getProperty("Name").toString()));
        loadPresetEntries(presetMenu, root.getChild(i));
    }
    presetMenu.addSectionHeader(juce::translate("Import & export"));
    presetMenu.addItem(savePresetId, juce::translate("Save user preset file..."));
    presetMenu.addItem(loadPresetId, juce::translate("Load user preset file..."));
    presetMenu.addSeparator();
    presetMenu.addItem(copyPresetId, juce::translate("Copy to clipboard"));
    // Greyed out when the clipboard holds no text. Whether the text is a preset is decided only
    // when it is pasted.
    presetMenu.addItem(pastePresetId, juce::translate("Paste from clipboard"),
                       juce::SystemClipboard::getTextFromClipboard().isNotEmpty());
}

void ProcessorUI::showPresetMenu(juce::Component* target, int minimumWidth)
{
    updatePresetMenu();
    // The menu outlives this call, and the panel may be deleted while it is open; the pointer then
    // turns null and the result is dropped.
    juce::Component::SafePointer<ProcessorUI> self(this);
    presetMenu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(target).withMinimumWidth(minimumWidth),
                             [self](int result) {
                                 if (self != nullptr)
                                     self->handlePresetMenuResult(result);
                             });
}

void ProcessorUI::handlePresetMenuResult(int result)
{
    auto* manager = getSettingsManager();
    if (manager == nullptr)
        return;
    // The fixed commands are tested before the open range of preset ids. A dismissed menu reports
    // 0, which matches none of them.
    if (result == savePresetId)
        savePresetFile({});
    else if (result == loadPresetId)
        loadPresetFile({});
    else if (result == copyPresetId)
        copyPresetToClipboard();
    else if (result == pastePresetId)
        pastePresetFromClipboard();
    else if (result >= firstPresetId)
        manager->setCurrentPresetIndex(result - firstPresetId);
}

void ProcessorUI::loadPresetFile(const juce::String& path)
{
    auto* manager = getSettingsManager();
    if (manager == nullptr)
        return;
    if (path.isNotEmpty())
    {
        // importFromPresetFile stores no undo state of its own, unlike setCurrentPresetIndex, so
        // it is done here before the load.
        manager->storeUndoState();
        manager->importFromPresetFile(juce::File(path), {}, true);
        return;
    }
    // Kept in a member because the dialog runs on after this function returns, and destroying the
    // chooser would end it.
    chooser = std::make_unique<juce::FileChooser>(
        juce::translate("Please select the preset file you want to import..."), manager->getUserPresetDirectory(),
        "*.xml", false); // JUCE's own dialog: never a desktop helper program picked from PATH
    juce::Component::SafePointer<ProcessorUI> self(this);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [self](const juce::FileChooser& c) {
                             // A cancelled dialog yields an empty File. Otherwise the function is
                             // called again with a path, which takes the branch above and opens no
                             // further dialog.
                             if (self != nullptr && c.getResult() != juce::File())
                                 self->loadPresetFile(c.getResult().getFullPathName());
                         });
}

bool ProcessorUI::savePresetFile(const juce::String& path)
{
    auto* manager = getSettingsManager();
    if (manager == nullptr)
        return false;
    if (path.isEmpty())
    {
        chooser = std::make_unique<juce::FileChooser>(
            juce::translate("Please choose a file name for the preset file you want to export..."),
            manager->getUserPresetDirectory(), "*.xml", false);
        juce::Component::SafePointer<ProcessorUI> self(this);
        chooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                 juce::FileBrowserComponent::warnAboutOverwriting,
                             [self](const juce::FileChooser& c) {
                                 if (self != nullptr && c.getResult() != juce::File())
                                     self->savePresetFile(c.getResult().getFullPathName());
                             });
        // False here means only that nothing has been saved yet; the file is written by the second
        // call, made from the dialog.
        return false;
    }
    const juce::File file(path);
    // The file is written without a preset name, so an import takes the name from the file itself.
    if (!manager->exportToPresetFile(file, false))
        return false;
    // The export changed the name silently; this call is what tells the listeners.
    manager->setCurrentPresetName(file.getFileNameWithoutExtension());
    updateParameterControls();
    // Scans the folders again, so a file saved into the user folder is listed at once.
    updatePresetMenu();
    return true;
}

void ProcessorUI::copyPresetToClipboard()
{
    // Unlike a saved file, the text carries the preset name, since there is no file name to take
    // it from when it is pasted.
    if (auto* manager = getSettingsManager())
        juce::SystemClipboard::copyTextToClipboard(
            ProcessorSettingsManager::presetToText(*manager->createPresetXml(manager->getCurrentPresetName())));
}

bool ProcessorUI::pastePresetFromClipboard()
{
    auto* manager = getSettingsManager();
    // False when there is no manager, when the text is not XML, or when the preset is refused.
    return manager != nullptr && manager->loadPresetText(juce::SystemClipboard::getTextFromClipboard());
}
} // namespace velk::audio
