/*
 * Shows the known and the deactivated plug-ins in one table and drives the scanner that fills the
 * list. The table reads copies taken by refreshRows, while sorting and removal act on the shared
 * known list, whose change message brings the copies up to date. Scanner callbacks only post
 * command ids; handleCommandMessage then asks the scanner for names and problems. Search paths
 * live in the scanner meanwhile: the constructor loads them from the settings file and the
 * destructor writes them back.
 */
#include "engine/ui/PlugInManager.h"

#include "engine/HostedPluginFormats.h"
#include "ui/themes/BaseTheme.h"
#include "ui/widgets/FloatingDesktopWindow.h"

#include <algorithm>

namespace velk::audio
{
namespace
{
// Only these ids cross from the scanner's callbacks. JUCE drops a posted command whose component
// has been deleted in the meantime.
enum Command
{
    scanStartedMessage = 0,
    pluginFoundMessage = 1,
    scanCompletedMessage = 2,
    scanAbandonedMessage = 3
};

// Blank pieces are left out together with their separator: an empty name and version 1.2 give just
// 1.2, where Echo Stereo and 1.2 give Echo Stereo - 1.2.
juce::String joinPieces(std::initializer_list<juce::String> pieces)
{
    juce::StringArray kept;
    for (const auto& piece : pieces)
        if (piece.trim().isNotEmpty())
            kept.add(piece);
    return kept.joinIntoString(" - ");
}
} // namespace

PlugInManager::PlugInManager(juce::AudioPluginFormatManager& formatManager, juce::KnownPluginList& knownList,
                             juce::PropertiesFile* settingsFile, PropertyContainer* editingSettings)
    : m_formatManager(formatManager), m_knownList(knownList), m_settingsFile(settingsFile),
      m_editingSettings(editingSettings != nullptr ? editingSettings : &editing::properties::_gPropertiesContainer)
{
    m_rescanAllButton.setButtonText(juce::translate("Rescan all"));
    m_scanButton.setButtonText(juce::translate("Scan for changes"));
    m_foldersButton.setButtonText(juce::translate("Folders..."));
    m_closeButton.setButtonText(juce::translate("Close"));
    m_rescanAllButton.setName("rescanAllButton");
    m_scanButton.setName("scanButton");
    m_foldersButton.setName("foldersButton");
    m_closeButton.setName("closeButton");
    m_statusLabel.setName("statusLabel");
    m_sortingLabel.setName("sortingLabel");
    m_sortingBox.setName("sortingBox");
    m_table.setName("table");
    for (auto* b : {&m_rescanAllButton, &m_scanButton, &m_foldersButton, &m_closeButton})
    {
        addAndMakeVisible(b);
        b->addListener(this);
    }
    addAndMakeVisible(m_statusLabel);
    m_sortingLabel.setText(juce::translate("Menu sorting:"), juce::dontSendNotification);
    addAndMakeVisible(m_sortingLabel);
    // The item ids are the PlugInMenuSorting values, so the selected id is stored and read back
    // without conversion. A new item needs a matching enum value, and the range check below must
    // grow with it.
    m_sortingBox.addItem(juce::translate("Format > Category > Manufacturer > Plug-in"), 1);
    m_sortingBox.addItem(juce::translate("Format > Manufacturer > Plug-in"), 2);
    m_sortingBox.addItem(juce::translate("Format > Category > Plug-in"), 3);
    addAndMakeVisible(m_sortingBox);

    auto& header = m_table.getHeader();
    const int flags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::resizable
                      | juce::TableHeaderComponent::draggable | juce::TableHeaderComponent::appearsOnColumnMenu;
    const int sortable = flags | juce::TableHeaderComponent::sortable;
    // The column ids are what getCellText and sortOrderChanged switch on. The sortedForwards flag
    // makes Name the initial sort; Description is not sortable, matching sortOrderChanged, which
    // has no case for 5.
    header.addColumn(juce::translate("Name"), 1, 200, 100, 700, sortable | juce::TableHeaderComponent::sortedForwards);
    header.addColumn(juce::translate("Format"), 2, 60, 40, 200, sortable);
    header.addColumn(juce::translate("Category"), 3, 80, 80, 200, sortable);
    header.addColumn(juce::translate("Manufacturer"), 4, 160, 100, 300, sortable);
    header.addColumn(juce::translate("Description"), 5, 220, 100, 500, flags);
    m_table.setMultipleSelectionEnabled(true);
    m_table.setModel(this);
    addAndMakeVisible(m_table);

    refreshRows();
    setSize(800, 600);
    // Listening starts before the first sort, so that a change of order caused by reSortTable,
    // which works asynchronously, comes back through changeListenerCallback and refreshes the
    // rows.
    m_knownList.addChangeListener(this);
    m_table.getHeader().reSortTable();

    m_scanner = std::make_unique<PlugInScanner>(&m_formatManager, &m_knownList);
    m_scanner->addListener(this);
    const auto formats = m_formatManager.getFormats();
    for (int i = 0; i < formats.size(); ++i)
        if (m_settingsFile != nullptr && formats[i] != nullptr)
        {
            // The key uses the format's name while the scanner uses its index, so saved paths
            // still find their format when the order of formats changes. A missing key leaves the
            // scanner's own path in place.
            const juce::String key = juce::String(searchPathKeyPrefix) + formats[i]->getName();
            if (m_settingsFile->containsKey(key))
                m_scanner->setSearchPath(i, juce::FileSearchPath(m_settingsFile->getValue(key)));
        }

    int sorting = defaultSorting;
    if (m_editingSettings != nullptr)
        sorting = m_editingSettings->getProperty<int>(pluginSortingSetting, defaultSorting);
    // A stored value outside 1 to 3, such as 0 or 7, selects the default 2. Nothing is written
    // back, since the notification is off and the listener is added only afterwards.
    m_sortingBox.setSelectedId(sorting >= 1 && sorting <= 3 ? sorting : defaultSorting, juce::dontSendNotification);
    m_sortingBox.addListener(this);

    m_infoBox = [](const juce::String& title, const juce::String& text) {
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::InfoIcon, title, text);
    };
}

PlugInManager::~PlugInManager()
{
    if (m_settingsFile != nullptr)
    {
        // The paths are read from the scanner, so this has to come before m_scanner is reset.
        const auto formats = m_formatManager.getFormats();
        for (int i = 0; i < formats.size(); ++i)
            if (formats[i] != nullptr)
                m_settingsFile->setValue(juce::String(searchPathKeyPrefix) + formats[i]->getName(),
                                         m_scanner->getSearchPath(i).toString());
        m_settingsFile->saveIfNeeded();
    }
    m_knownList.removeChangeListener(this);
    m_sortingBox.removeListener(this);
    m_folderEditor.reset();
    // Stops a running scan; its callbacks end before this returns.
    m_scanner.reset();
    m_table.setModel(nullptr);
}

int PlugInManager::getVst3FormatIndex() const
{
    const auto formats = m_formatManager.getFormats();
    for (int i = 0; i < formats.size(); ++i)
        if (formats[i] != nullptr && formats[i]->getName() == hosting::vst3FormatName)
            return i;
    return -1;
}

void PlugInManager::refreshRows()
{
    m_types = m_knownList.getTypes();
    m_blacklist = m_knownList.getBlacklistedFiles();
}

int PlugInManager::getNumRows()
{
    return m_types.size() + m_blacklist.size();
}

// Known types come first and deactivated files after them: with 3 types and 2 files, row 3 is the
// first file. Rows past the end also give true; paintCell asks only after getCellText has returned
// text, which excludes them.
bool PlugInManager::isBlacklistRow(int row) const
{
    return row >= m_types.size();
}

void PlugInManager::paintRowBackground(juce::Graphics& g, int, int, int, bool selected)
{
    if (selected)
        g.fillAll(findColour(juce::TextEditor::highlightColourId));
}

// An Audio Unit entry is an identifier and not a path, so its format has to supply the name;
// without that format the raw entry is shown.
juce::String PlugInManager::blacklistDisplayName(const juce::String& entry) const
{
    if (!entry.startsWith("AudioUnit:"))
        return juce::File::createFileWithoutCheckingPath(entry).getFileName();
    for (auto* format : m_formatManager.getFormats())
        if (format != nullptr && format->getName() == "AudioUnit")
            return format->getNameOfPluginFromIdentifier(entry);
    return entry;
}

juce::String PlugInManager::getCellText(int row, int column) const
{
    const int numTypes = m_types.size();
    if (row < 0)
        return {};
    if (row < numTypes)
    {
        const auto& type = m_types.getReference(row);
        switch (column)
        {
        case 1:
            return type.name;
        case 2:
            return type.pluginFormatName;
        case 3:
            return type.category.isNotEmpty() ? type.category : juce::String("-");
        case 4:
            return type.manufacturerName;
        case 5:
            return joinPieces({type.descriptiveName != type.name ? type.descriptiveName : juce::String(), type.version});
        default:
            return {};
        }
    }
    // Row 4 after 3 types is file 1. A row past both lists gives an empty text.
    const int k = row - numTypes;
    if (k >= m_blacklist.size())
        return {};
    if (column == 1)
        return blacklistDisplayName(m_blacklist[k]);
    if (column == 5)
        return juce::translate("Deactivated (virtual instrument or failed to validate)");
    return {};
}

void PlugInManager::paintCell(juce::Graphics& g, int row, int column, int width, int height, bool)
{
    const juce::String text = getCellText(row, column);
    if (text.isEmpty())
        return;
    g.setColour(isBlacklistRow(row) ? juce::Colours::red : juce::Colours::white);
    g.setFont(juce::Font(float(height) * 0.7f));
    g.drawText(text, 4, 0, width - 6, height, juce::Justification::centredLeft, true);
}

// Sorts the shared known list itself, which also changes the positions that PlugInMenuBuilder
// turns into item ids. JUCE sends a change message only if the order really changed, and that
// message refreshes the table.
void PlugInManager::sortOrderChanged(int columnId, bool forwards)
{
    using Sort = juce::KnownPluginList::SortMethod;
    switch (columnId)
    {
    case 1:
        m_knownList.sort(Sort::sortAlphabetically, forwards);
        break;
    case 2:
        m_knownList.sort(Sort::sortByFormat, forwards);
        break;
    case 3:
        m_knownList.sort(Sort::sortByCategory, forwards);
        break;
    case 4:
        m_knownList.sort(Sort::sortByManufacturer, forwards);
        break;
    default:
        break;
    }
}

void PlugInManager::deleteKeyPressed(int)
{
    removeSelectedPlugins();
}

void PlugInManager::removeSelectedPlugins()
{
    // From the last row to the first, by what the table shows.
    const juce::SparseSet<int> selected = m_table.getSelectedRows();
    // Copies keep the row numbers fixed while entries are taken out. Entries are removed by value,
    // so the live list may be in another order than the table.
    const auto types = m_types;
    const auto blacklist = m_blacklist;
    for (int row = types.size() + blacklist.size() - 1; row >= 0; --row)
    {
        if (!selected.contains(row))
            continue;
        if (row < types.size())
            m_knownList.removeType(types.getReference(row));
        else
            m_knownList.removeFromBlacklist(blacklist[row - types.size()]);
    }
    // The selection holds row numbers, which would now point at other plug-ins. The rows are then
    // refreshed directly, without waiting for the list's asynchronous change message.
    m_table.deselectAllRows();
    refreshRows();
    m_table.updateContent();
    m_table.repaint();
}

bool PlugInManager::isInterestedInFileDrag(const juce::StringArray&)
{
    return true;
}

void PlugInManager::filesDropped(const juce::StringArray& files, int, int)
{
    // Validated out of process like every file of a scan: a plug-in that
    // crashes takes only its validator with it.
    // Nothing a format takes: no scan starts, and the status says none does.
    if (m_scanner->validateFiles(files))
        m_statusLabel.setText(juce::translate("Starting scan..."), juce::dontSendNotification);
    else
        m_statusLabel.setText({}, juce::dontSendNotification);
}

void PlugInManager::startScan(bool rescanAll)
{
    m_statusLabel.setText(juce::translate("Starting scan..."), juce::dontSendNotification);
    // The lists are replaced once the rescan has run: one that cannot run
    // leaves them, and the settings they are saved into, as they were.
    if (rescanAll)
        m_scanner->rescanAll();
    else
        m_scanner->scanForChanges();
}

// Close only hides the component: the scanner stays alive and a running scan goes on. Search paths
// are saved when the manager is destroyed, not here.
void PlugInManager::buttonClicked(juce::Button* button)
{
    if (button == &m_rescanAllButton)
        startScan(true);
    else if (button == &m_scanButton)
        startScan(false);
    else if (button == &m_foldersButton)
    {
        const int vst3 = getVst3FormatIndex();
        juce::String text;
        if (vst3 >= 0)
        {
            const auto path = m_scanner->getSearchPath(vst3);
            // Each folder gets a trailing semicolon, so two folders read A;B; and pathListChanged
            // skips the empty last piece.
            for (int i = 0; i < path.getNumPaths(); ++i)
                text << path[i].getFullPathName() << ";";
        }
        // Replaces and destroys an editor left from an earlier click. The manager keeps ownership;
        // a window opens only while the manager is on the desktop or showing, but the editor
        // exists either way.
        m_folderEditor = std::make_unique<PathListEditor>(text);
        m_folderEditor->getMoveDownButton().setTooltip(juce::translate("Move folder down in list"));
        m_folderEditor->getMoveUpButton().setTooltip(juce::translate("Move folder up in list"));
        m_folderEditor->getRemoveButton().setName("removeButton");
        m_folderEditor->getRemoveButton().setTooltip(juce::translate("Removes the selected VST folder"));
        m_folderEditor->getAddButton().setName("addButton");
        m_folderEditor->getAddButton().setTooltip(juce::translate("Adds a new VST folder"));
        m_folderEditor->setSize(600, 400);
        m_folderEditor->addListener(this);
        if (isOnDesktop() || isShowing())
            FloatingDesktopWindow::showWindow(m_folderEditor.get(), this, juce::translate("VST Directories"), false);
    }
    else if (button == &m_closeButton)
        setVisible(false);
}

void PlugInManager::pathListChanged(const juce::String& paths)
{
    // Semicolons inside double quotes do not split, and the quotes are removed afterwards. The
    // result replaces the whole VST3 path in the scanner; without a VST3 format the edit is
    // dropped.
    juce::FileSearchPath path;
    for (const auto& piece : juce::StringArray::fromTokens(paths, ";", "\""))
        if (piece.trim().isNotEmpty())
            path.add(juce::File::createFileWithoutCheckingPath(piece.unquoted()));
    const int vst3 = getVst3FormatIndex();
    if (vst3 >= 0)
        m_scanner->setSearchPath(vst3, path);
}

void PlugInManager::comboBoxChanged(juce::ComboBox* box)
{
    if (box == &m_sortingBox && m_editingSettings != nullptr)
        m_editingSettings->setProperty(pluginSortingSetting, m_sortingBox.getSelectedId(), true);
}

// reSortTable leads back to sortOrderChanged, which may reorder the list and cause another call
// here. The cycle ends because a list already in order sends no message. The message sent at the
// end is for the manager's own listeners.
void PlugInManager::changeListenerCallback(juce::ChangeBroadcaster*)
{
    refreshRows();
    m_table.getHeader().reSortTable();
    m_table.updateContent();
    m_table.repaint();
    sendChangeMessage();
}

void PlugInManager::scanStarted()
{
    postCommandMessage(scanStartedMessage);
}

// The name is not passed on; the handler reads the latest one from the scanner, so of several
// found in quick succession only the last may show.
void PlugInManager::plugInDiscovered(const std::string&)
{
    postCommandMessage(pluginFoundMessage);
}

void PlugInManager::scanCompleted(const std::vector<std::string>&)
{
    postCommandMessage(scanCompletedMessage);
}

void PlugInManager::scanAbandoned(const std::string&)
{
    postCommandMessage(scanAbandonedMessage);
}

void PlugInManager::handleCommandMessage(int commandId)
{
    switch (commandId)
    {
    case scanStartedMessage:
        // Both buttons stay off until the scan completes or is abandoned. Each of those cases must
        // switch them on again, or they could start no further scan.
        m_scanButton.setEnabled(false);
        m_rescanAllButton.setEnabled(false);
        break;
    case pluginFoundMessage:
        m_statusLabel.setText(juce::translate("Found ") + juce::String::fromUTF8(m_scanner->getLastFoundName().c_str()),
                              juce::dontSendNotification);
        break;
    case scanAbandonedMessage:
        // What stopped the scan stays in view after its warning is gone.
        m_statusLabel.setText(juce::String::fromUTF8(m_scanner->getLastProblem().c_str()), juce::dontSendNotification);
        m_scanButton.setEnabled(true);
        m_rescanAllButton.setEnabled(true);
        break;
    case scanCompletedMessage:
    {
        // Empty, unless the validator could not run.
        m_statusLabel.setText(juce::String::fromUTF8(m_scanner->getLastProblem().c_str()), juce::dontSendNotification);
        juce::StringArray names;
        for (const auto& failed : m_scanner->getFailedFiles())
            names.add(juce::File::createFileWithoutCheckingPath(juce::String::fromUTF8(failed.c_str())).getFileName());
        if (!names.isEmpty() && m_infoBox)
            m_infoBox(juce::translate("Scan complete"),
                      juce::translate("Note that the following files appeared to be plugin files, but failed to load "
                                      "correctly")
                          + ":\n\n" + names.joinIntoString(", "));
        refreshRows();
        m_table.updateContent();
        m_table.repaint();
        sendChangeMessage();
        m_scanButton.setEnabled(true);
        m_rescanAllButton.setEnabled(true);
        break;
    }
    default:
        break;
    }
}

void PlugInManager::paint(juce::Graphics& g)
{
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, getWidth(), getHeight());
}

// Laid out from the bottom up. At 800 by 600, inner is 768, the buttons sit at y 556, the status
// at 524, the sorting row at 492, and the table is 468 high. Below a height of 60 the buttons
// shrink from 28.
void PlugInManager::resized()
{
    const int margin = 16;
    const int w = getWidth(), h = getHeight();
    const int inner = std::max(0, w - 2 * margin);
    const int buttonHeight = std::min(28, std::max(0, h - 2 * margin));
    const int bottom = h - margin - buttonHeight;
    m_closeButton.setBounds(margin, bottom, 140, buttonHeight);
    m_foldersButton.setBounds(w - 156, bottom, 140, buttonHeight);
    m_rescanAllButton.setBounds(w - 304, bottom, 140, buttonHeight);
    m_scanButton.setBounds(w - 452, bottom, 140, buttonHeight);
    const int statusY = bottom - 32;
    m_statusLabel.setBounds(margin, statusY, inner, 32);
    const int sortingY = statusY - 32;
    const int labelWidth = std::min(132, inner);
    m_sortingLabel.setBounds(margin, sortingY + 4, labelWidth, 24);
    m_sortingBox.setBounds(margin + labelWidth, sortingY + 4, inner - labelWidth, 24);
    m_table.setBounds(margin, margin, inner, std::max(0, sortingY - 8 - margin));
}
} // namespace velk::audio
