#include "engine/PluginScanner.h"

#include "core/Localization.h"
#include "engine/HostedPluginFormats.h"
#include "engine/Validation.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velk::audio
{
namespace
{
constexpr auto pollInterval = std::chrono::milliseconds(10);
const char* const resultFilePrefix = "Tessiva-Vettler-";
// A scan's folder before it is locked and named (not a stale folder's name).
const char* const pendingFolderPrefix = "Tessiva-Vettler.new-";

std::string toStd(const juce::String& text)
{
    return text.toStdString();
}

// A private folder for one scan's result files and the validators' own
// temporary files (mode 0700, unpredictable name), removed with its content
// when the scan ends. The scan holds a lock on it: a folder whose lock can
// be taken belongs to a host that is gone.
class PrivateFolder
{
public:
    PrivateFolder()
    {
        // Made and locked under a name the clean-up of stale folders passes
        // by, then renamed: under its own name the folder is locked from the
        // moment it appears, so another host's clean-up never takes it.
        const std::string base = temporaryBase();
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            std::string pending = base + "/" + pendingFolderPrefix + "XXXXXX";
            if (::mkdtemp(pending.data()) == nullptr)
                return;
            const int lock = ::open(pending.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0)
            {
                if (lock >= 0)
                    ::close(lock);
                ::rmdir(pending.c_str());
                return;
            }
            const std::string path = base + "/" + resultFilePrefix + pending.substr(pending.size() - 6);
            if (::renameat2(AT_FDCWD, pending.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
            {
                m_path = path;
                m_lock = lock;
                return;
            }
            const bool taken = errno == EEXIST;
            ::close(lock);
            ::rmdir(pending.c_str());
            if (!taken)
                return;
        }
    }
    ~PrivateFolder()
    {
        if (!m_path.empty())
            juce::File(juce::String::fromUTF8(m_path.c_str())).deleteRecursively();
        if (m_lock >= 0)
            ::close(m_lock);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool isValid() const { return !m_path.empty(); }
    const std::string& getPath() const { return m_path; }

    static std::string temporaryBase()
    {
        return toStd(juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName());
    }

    // Removes the private folders of hosts that are no longer running (this
    // user's folders whose lock is free).
    static void removeStaleFolders()
    {
        const std::string base = temporaryBase();
        DIR* dir = ::opendir(base.c_str());
        if (dir == nullptr)
            return;
        std::vector<std::string> stale;
        while (const dirent* entry = ::readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name.rfind(resultFilePrefix, 0) != 0)
                continue;
            const std::string path = base + "/" + name;
            const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            struct stat status {};
            if (::fstat(fd, &status) == 0 && status.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                stale.push_back(path);
            ::close(fd);
        }
        ::closedir(dir);
        for (const auto& path : stale)
            juce::File(juce::String::fromUTF8(path.c_str())).deleteRecursively();
    }

private:
    std::string m_path;
    int m_lock = -1;
};

std::string replaceToken(std::string text, const std::string& token, const std::string& value)
{
    const auto at = text.find(token);
    if (at != std::string::npos)
        text.replace(at, token.size(), value);
    return text;
}

// The last line of a process's messages, without the line break; valid UTF-8
// only (anything else is dropped).
std::string lastLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const auto start = text.find_last_of('\n');
    if (start != std::string::npos)
        text.erase(0, start + 1);
    return validation::isValidUtf8(text) ? text : std::string();
}

void deleteResultFile(const std::string& path)
{
    if (!path.empty())
        juce::File(juce::String::fromUTF8(path.c_str())).deleteFile();
}

std::string channelTag(int inputs)
{
    switch (inputs)
    {
    case 1:
        return "[M]";
    case 2:
        return "[S]";
    case 6:
        return "[5.1]";
    case 8:
        return "[7.1]";
    default:
    {
        std::string tag("[");
        tag.append(std::to_string(inputs));
        tag.push_back(']');
        return tag;
    }
    }
}
// One file of a format to validate.
PlugInScanner::ScanEntry makeEntry(juce::AudioPluginFormat* format, const juce::String& file)
{
    PlugInScanner::ScanEntry entry;
    entry.format = format;
    entry.fileOrIdentifier = toStd(file);
    entry.name = toStd(format->getNameOfPluginFromIdentifier(file));
    return entry;
}
} // namespace

PlugInScanner::PlugInScanner(juce::AudioPluginFormatManager* formatManager, juce::KnownPluginList* knownList)
    : m_formatManager(formatManager), m_knownList(knownList), m_validatorProgram(getDefaultValidatorProgram()),
      m_pool(std::make_unique<velk::ThreadPool>(1))
{
    if (m_formatManager != nullptr)
        for (auto* format : m_formatManager->getFormats())
        {
            if (format != nullptr && format->getName() == hosting::lv2FormatName)
                m_searchPaths.push_back(hosting::getLv2SearchPath());
            else if (format != nullptr && format->getName() == hosting::vst3FormatName)
                m_searchPaths.push_back(hosting::getVst3SearchPath());
            else
                m_searchPaths.push_back(format != nullptr ? format->getDefaultLocationsToSearch()
                                                          : juce::FileSearchPath());
        }
}

PlugInScanner::~PlugInScanner()
{
    m_stopRequested.store(true);
    // Waits for the running job (which kills its validators) and drops queued ones.
    m_pool.reset();
}

juce::File PlugInScanner::getDefaultValidatorProgram()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getSiblingFile(validation::programName);
}

void PlugInScanner::setValidatorProgram(const juce::File& program)
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    m_validatorProgram = program;
}

juce::File PlugInScanner::getValidatorProgram() const
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    return m_validatorProgram;
}

void PlugInScanner::setEditingSettings(std::shared_ptr<const velk::PropertyContainer> settings)
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    m_settings = std::move(settings);
}

void PlugInScanner::setWarningHandler(WarningHandler handler)
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    m_warningHandler = std::move(handler);
}

void PlugInScanner::addListener(Listener* listener)
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    if (listener != nullptr)
        m_listeners.push_back(listener);
}

void PlugInScanner::removeListener(Listener* listener)
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

std::vector<PlugInScanner::Listener*> PlugInScanner::getListeners() const
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    return m_listeners;
}

int PlugInScanner::getNumSearchPaths() const
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    return int(m_searchPaths.size());
}

juce::FileSearchPath PlugInScanner::getSearchPath(int formatIndex) const
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    return formatIndex >= 0 && size_t(formatIndex) < m_searchPaths.size() ? m_searchPaths[size_t(formatIndex)]
                                                                           : juce::FileSearchPath();
}

void PlugInScanner::setSearchPath(int formatIndex, const juce::FileSearchPath& path)
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    if (formatIndex >= 0 && size_t(formatIndex) < m_searchPaths.size())
        m_searchPaths[size_t(formatIndex)] = path;
}

juce::FileSearchPath PlugInScanner::getVstFileSearchPath() const
{
    if (m_formatManager == nullptr)
        return {};
    const auto formats = m_formatManager->getFormats();
    for (int i = 0; i < formats.size(); ++i)
        if (formats[i] != nullptr && formats[i]->getName() == "VST")
            return getSearchPath(i);
    return {};
}

juce::FileSearchPath PlugInScanner::getLv2SearchPath() const
{
    if (m_formatManager == nullptr)
        return {};
    const auto formats = m_formatManager->getFormats();
    for (int i = 0; i < formats.size(); ++i)
        if (formats[i] != nullptr && formats[i]->getName() == hosting::lv2FormatName)
            return getSearchPath(i);
    return {};
}

std::vector<std::string> PlugInScanner::getFailedFiles() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_failedFiles;
}

std::string PlugInScanner::getLastFoundName() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastFoundName;
}

std::string PlugInScanner::getLastProblem() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastProblem;
}

double PlugInScanner::getTimeLimit() const
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    if (m_settings == nullptr)
        return defaultTimeLimitSeconds;
    return m_settings->getProperty<double>(maxValidationTimeSetting, defaultTimeLimitSeconds);
}

void PlugInScanner::showWarning(const std::string& title, const std::string& text)
{
    WarningHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_settingsLock);
        handler = m_warningHandler;
    }
    // Never a modal box on the worker: the owner may be waiting for this job.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        if (handler)
            handler(title, text);
        return;
    }
    juce::MessageManager::callAsync([handler, title, text] {
        if (handler)
            handler(title, text);
        else
            juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon,
                                                   juce::String::fromUTF8(title.c_str()),
                                                   juce::String::fromUTF8(text.c_str()));
    });
}

bool PlugInScanner::isListingUpToDate(const juce::String& fileOrIdentifier, juce::AudioPluginFormat& format,
                                      const hosting::Lv2Catalogue& catalogue) const
{
    if (format.getName() != hosting::lv2FormatName)
        return m_knownList->isListingUpToDate(fileOrIdentifier, format);

    // The framework asks for every LV2 plug-in to be validated again at every
    // scan; here a listing is up to date while its bundle is unchanged.
    const std::string uri = toStd(fileOrIdentifier);
    if (!catalogue.contains(uri))
        return false;
    const juce::Time bundleTime = catalogue.getBundleTime(uri);
    bool any = false;
    for (const auto& type : m_knownList->getTypes())
        if (type.fileOrIdentifier == fileOrIdentifier && type.pluginFormatName == format.getName())
        {
            if (type.lastFileModTime != bundleTime)
                return false;
            any = true;
        }
    return any;
}

void PlugInScanner::clearReport()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_failedFiles.clear();
    m_lastFoundName.clear();
    m_lastProblem.clear();
}

void PlugInScanner::scanForChanges()
{
    if (m_formatManager == nullptr || m_knownList == nullptr)
        return;
    clearReport();

    const auto formats = m_formatManager->getFormats();
    const hosting::Lv2Catalogue lv2Catalogue(getLv2SearchPath());

    // Prune types of formats that are gone and of files that changed or vanished.
    const auto types = m_knownList->getTypes();
    for (int i = types.size() - 1; i >= 0; --i)
    {
        const auto& type = types.getReference(i);
        juce::AudioPluginFormat* match = nullptr;
        for (auto* format : formats)
            if (format != nullptr && format->getName() == type.pluginFormatName)
                match = format;
        if (match == nullptr || !isListingUpToDate(type.fileOrIdentifier, *match, lv2Catalogue))
            m_knownList->removeType(type);
    }

    queueScan(collectEntries(false, lv2Catalogue), false);
}

void PlugInScanner::rescanAll()
{
    if (m_formatManager == nullptr || m_knownList == nullptr)
        return;
    clearReport();
    const hosting::Lv2Catalogue lv2Catalogue(getLv2SearchPath());
    queueScan(collectEntries(true, lv2Catalogue), true);
}

std::vector<PlugInScanner::ScanEntry> PlugInScanner::collectEntries(bool everyFile,
                                                                    const hosting::Lv2Catalogue& catalogue) const
{
    const auto formats = m_formatManager->getFormats();
    const auto blacklist = m_knownList->getBlacklistedFiles();
    std::vector<ScanEntry> entries;
    for (int f = 0; f < formats.size(); ++f)
    {
        auto* format = formats[f];
        if (format == nullptr)
            continue;
        const juce::FileSearchPath path = getSearchPath(f);
        // The framework's LV2 format lists every plug-in it has loaded,
        // whatever the path; keep those whose bundles lie in this one.
        const auto files = format->getName() == hosting::lv2FormatName
                               ? hosting::findLv2Plugins(*format, path)
                               : format->searchPathsForPlugins(path, true, false);

        for (const auto& file : files)
        {
            // (VST files are not hosted on this platform; the rule stays for
            // builds that have the format.)
            if (format->getName() == "VST"
                && juce::File::createFileWithoutCheckingPath(file).getFileName().startsWith("iZ"))
                continue;
            if (!everyFile && (isListingUpToDate(file, *format, catalogue) || blacklist.contains(file)))
                continue;
            entries.push_back(makeEntry(format, file));
        }
    }
    return entries;
}

void PlugInScanner::queueScan(std::vector<ScanEntry> entries, bool replaceList)
{
    m_pool->add([this, replaceList, entries = std::move(entries)]() mutable {
        runScan(std::move(entries), replaceList);
    });
    m_stopRequested.store(false);
}

bool PlugInScanner::canStartScan() const
{
    return getValidatorProgram().existsAsFile();
}

bool PlugInScanner::validateFiles(const juce::StringArray& files)
{
    if (m_formatManager == nullptr || m_knownList == nullptr)
        return false;
    clearReport();
    std::vector<ScanEntry> entries;
    for (const auto& file : files)
        for (auto* format : m_formatManager->getFormats())
        {
            // LV2 plug-ins are named by URI, not by file: they come with a scan.
            if (format == nullptr || format->getName() == hosting::lv2FormatName
                || !format->fileMightContainThisPluginType(file))
                continue;
            entries.push_back(makeEntry(format, file));
            break;
        }
    if (entries.empty())
        return false;
    queueScan(std::move(entries), false);
    return true;
}

void PlugInScanner::runScan(std::vector<ScanEntry> entries, bool replaceList)
{
    const juce::File program = getValidatorProgram();
    if (!program.existsAsFile())
    {
        abandonScan(velk::localization::translate(
            "Unable to find the Vettler executable file. Please reinstall the application"));
        return;
    }
    PrivateFolder::removeStaleFolders();
    const PrivateFolder folder;
    if (!folder.isValid())
    {
        abandonScan(velk::localization::translate("Unable to create a temporary folder for plug-in validation"));
        return;
    }

    const double timeLimit = getTimeLimit();
    const std::string programPath = toStd(program.getFullPathName());
    // The validators' temporary files (the framework's LV2 host makes some)
    // go into the private folder and are removed with it.
    std::vector<std::pair<std::string, std::string>> environment{{"TMPDIR", folder.getPath()}};
    const auto lv2Path = getLv2SearchPath();
    if (lv2Path.getNumPaths() > 0)
        environment.emplace_back("LV2_PATH", toStd(lv2Path.toStringWithSeparator(":")));

    {
        // A replacing scan keeps its results aside until it ends.
        std::lock_guard<std::mutex> lock(m_lock);
        m_foundTypes.clear();
        m_replacing = replaceList;
        m_pendingBlacklist.clear();
        m_judgedFiles.clear();
    }
    m_mostInFlight.store(0);
    for (auto* listener : getListeners())
        listener->scanStarted();

    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_validatorProblems.clear();
    }
    std::vector<ScanEntry> inFlight;
    bool everyFileStarted = true;
    int counter = 1;
    for (auto& entry : entries)
    {
        entry.process = std::make_shared<validation::ValidationProcess>();
        entry.resultFile = folder.getPath() + "/" + resultFilePrefix + std::to_string(counter) + ".xml";
        const auto arguments = validation::makeArguments(
            programPath, {toStd(entry.format->getName()), entry.fileOrIdentifier, entry.resultFile});

        // Wait for a free slot.
        while (inFlight.size() >= size_t(maxValidationsAtOnce) && !m_stopRequested.load())
        {
            processValidationList(inFlight, timeLimit);
            if (inFlight.size() >= size_t(maxValidationsAtOnce))
                std::this_thread::sleep_for(pollInterval);
        }
        if (m_stopRequested.load())
        {
            while (!inFlight.empty())
                retire(inFlight, 0, false);
            {
                // Ended early: nothing found is added.
                std::lock_guard<std::mutex> lock(m_lock);
                m_foundTypes.clear();
            }
            applyResults(false, true);
            return;
        }

        if (arguments.empty())
        {
            // A name that cannot be handed over safely is not validated.
            parseResult(entry.fileOrIdentifier, entry.name, {});
        }
        else if (entry.process->start(arguments, environment))
        {
            entry.startTime = std::chrono::system_clock::now();
            inFlight.push_back(std::move(entry));
            m_mostInFlight.store(std::max(m_mostInFlight.load(), int(inFlight.size())));
        }
        else
        {
            // The validator cannot run at all (no execute permission, a
            // broken file): nothing else would start either.
            noteValidatorProblem(replaceToken(
                replaceToken(velk::localization::translate("Unable to start the plug-in validator #PROGRAM#: #REASON#."),
                             "#PROGRAM#", programPath),
                "#REASON#", std::strerror(entry.process->getStartError())));
            everyFileStarted = false;
            break;
        }
        ++counter;
    }

    while (!inFlight.empty())
    {
        processValidationList(inFlight, timeLimit);
        if (!inFlight.empty())
            std::this_thread::sleep_for(pollInterval);
    }

    std::vector<std::string> problems;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        problems.swap(m_validatorProblems);
    }
    applyResults(everyFileStarted && problems.empty(), m_stopRequested.load());
    // Once per scan, however many validators had the same trouble.
    if (!problems.empty())
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_lastProblem = problems.front();
        }
        showWarning(velk::localization::translate("Sorry, an error occurred :("), problems.front());
    }
    const auto failed = getFailedFiles();
    for (auto* listener : getListeners())
        listener->scanCompleted(failed);
}

void PlugInScanner::applyResults(bool judgedEveryFile, bool stopped)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_replacing && stopped)
        m_foundTypes.clear();
    else if (m_replacing)
    {
        if (judgedEveryFile)
        {
            m_knownList->clear();
            m_knownList->clearBlacklistedFiles();
        }
        else
        {
            // Files the validator could not judge keep what was known of them.
            for (const auto& type : m_knownList->getTypes())
                if (m_judgedFiles.contains(type.fileOrIdentifier))
                    m_knownList->removeType(type);
            for (const auto& file : m_judgedFiles)
                m_knownList->removeFromBlacklist(file);
        }
        for (const auto& file : m_pendingBlacklist)
            m_knownList->addToBlacklist(file);
    }
    for (const auto& type : m_foundTypes)
        m_knownList->addType(type);
    m_foundTypes.clear();
    m_replacing = false;
    m_pendingBlacklist.clear();
    m_judgedFiles.clear();
}

void PlugInScanner::blacklistLocked(const juce::String& fileOrIdentifier)
{
    if (m_replacing)
        m_pendingBlacklist.addIfNotAlreadyThere(fileOrIdentifier);
    else if (m_knownList != nullptr)
        m_knownList->addToBlacklist(fileOrIdentifier);
}

void PlugInScanner::abandonScan(const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lastProblem = text;
    }
    showWarning(velk::localization::translate("Sorry, an error occurred :("), text);
    for (auto* listener : getListeners())
        listener->scanAbandoned(text);
}

void PlugInScanner::noteValidatorProblem(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_validatorProblems.push_back(text);
}

void PlugInScanner::retire(std::vector<ScanEntry>& inFlight, size_t index, bool record)
{
    auto& entry = inFlight[index];
    if (entry.process != nullptr)
        entry.process->kill();
    if (record)
        parseResult(entry.fileOrIdentifier, entry.name, {});
    deleteResultFile(entry.resultFile);
    inFlight.erase(inFlight.begin() + std::ptrdiff_t(index));
}

void PlugInScanner::processValidationList(std::vector<ScanEntry>& inFlight, double timeLimitSeconds)
{
    const auto now = std::chrono::system_clock::now();
    for (size_t i = 0; i < inFlight.size(); ++i)
    {
        auto& entry = inFlight[i];
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - entry.startTime).count();
        const float elapsed = float(micros) / 1000000.0f;

        if (m_stopRequested.load())
        {
            // Stopped, not failed: killed without a mark against the plug-in.
            retire(inFlight, i, false);
            return;
        }
        if (double(elapsed) > timeLimitSeconds)
        {
            retire(inFlight, i, true);
            return;
        }

        using State = validation::ValidationProcess::State;
        const State state = entry.process != nullptr ? entry.process->poll() : State::NotStarted;
        if (state == State::Running)
            continue;

        // Only a crash, or a result saying so, is held against the plug-in.
        const std::string text = validation::readResultFile(entry.resultFile);
        const bool finished = state == State::Exited
                              && (entry.process->getExitCode() == 0 || entry.process->getExitCode() == 1);
        if (state == State::Signalled || (finished && !text.empty()))
            parseResult(entry.fileOrIdentifier, entry.name, text);
        else
        {
            std::string reason = lastLine(entry.process != nullptr ? entry.process->getErrorOutput() : std::string());
            if (reason.empty())
                reason = state == State::Exited ? velk::localization::translate("exit code") + " "
                                                      + std::to_string(entry.process->getExitCode())
                                                : velk::localization::translate("the validator could not be watched");
            noteValidatorProblem(replaceToken(
                replaceToken(velk::localization::translate("The plug-in #NAME# could not be validated: #REASON#"),
                             "#NAME#", entry.name),
                "#REASON#", reason));
        }
        deleteResultFile(entry.resultFile);
        inFlight.erase(inFlight.begin() + std::ptrdiff_t(i));
        return;
    }
}

void PlugInScanner::parseResult(const std::string& fileOrIdentifier, const std::string& name,
                                const std::string& text)
{
    const auto result = validation::parseResult(text);
    const juce::String file = juce::String::fromUTF8(fileOrIdentifier.c_str());
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_replacing)
            m_judgedFiles.addIfNotAlreadyThere(file);
        if (!result.success)
        {
            m_failedFiles.push_back(name);
            blacklistLocked(file);
            return;
        }
    }

    for (auto description : result.matches)
    {
        for (auto* listener : getListeners())
            listener->plugInDiscovered(toStd(description.descriptiveName));

        if (description.pluginFormatName.equalsIgnoreCase("vst") && !description.isInstrument)
            description.descriptiveName += " " + juce::String(channelTag(description.numInputChannels));

        std::lock_guard<std::mutex> lock(m_lock);
        if (!description.isInstrument)
            m_foundTypes.push_back(description);
        else
            blacklistLocked(file);
        m_lastFoundName = toStd(description.descriptiveName);
    }
}
} // namespace velk::audio
