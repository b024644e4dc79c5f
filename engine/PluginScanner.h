#pragma once

// Keeps the known-plug-in list in step with the plug-in files on disk without
// loading any plug-in into this process: every new or changed file is handed
// to the validator program, which runs as a child process, loads the plug-in
// and writes a result file. Types found are added to the known list; files
// that fail, crash, hang or hold an instrument go onto its blacklist. A
// rescan of every file sets its results aside and replaces the list with
// them only when it ends.
//
// Threads: scanForChanges runs on the message thread and queues one job on
// the scanner's own one-worker pool; the job calls the listeners on that
// worker (listeners hand user-interface work to the message thread). At most
// two validators run at once, each under the time limit. Validators that the
// scan gives up on, and those still running when the scanner is destroyed,
// are killed and reaped.

#include "core/PropertyContainer.h"
#include "core/ThreadPool.h"
#include "engine/ValidationProcess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velk::audio
{
namespace hosting
{
class Lv2Catalogue;
}

class PlugInScanner
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void scanStarted() {}
        // The descriptive name of a plug-in type just found.
        virtual void plugInDiscovered(const std::string& descriptiveName) = 0;
        // The names of the files that failed validation in this scan.
        virtual void scanCompleted(const std::vector<std::string>& failedNames) = 0;
        // A scan job that validated nothing and calls no other listener (no
        // validator, no private folder); the reason is the translated text
        // of the warning shown.
        virtual void scanAbandoned(const std::string& reason) { (void)reason; }
    };

    struct ScanEntry
    {
        juce::AudioPluginFormat* format = nullptr;
        std::string fileOrIdentifier;
        std::string name;
        std::string resultFile;
        std::chrono::system_clock::time_point startTime;
        std::shared_ptr<validation::ValidationProcess> process;
    };

    // Shows a warning to the user: title and text, both translated. Called on
    // the message thread.
    using WarningHandler = std::function<void(const std::string& title, const std::string& text)>;

    // The editing-settings id of the validation time limit in seconds (double).
    static constexpr int maxValidationTimeSetting = 7;
    static constexpr double defaultTimeLimitSeconds = 30.0;
    static constexpr int maxValidationsAtOnce = 2;

    PlugInScanner(juce::AudioPluginFormatManager* formatManager, juce::KnownPluginList* knownList);
    // Stops the scan: validators in flight are killed and reaped (and not
    // blacklisted), queued scans are dropped, then the lists are freed.
    ~PlugInScanner();

    // Prunes the known list, collects the files to validate and queues the
    // scan job; returns at once. Message thread.
    void scanForChanges();

    // Queues a scan that validates every plug-in file again, blacklisted ones
    // too, and whose results replace the known list and its blacklist. They
    // are replaced when the scan ends: one that is abandoned or stopped
    // leaves both as they were, and one whose validator could not judge
    // every file replaces only the entries of the files it judged. Returns
    // at once. Message thread.
    void rescanAll();

    // Queues the validation of the given plug-in files (dropped by the user)
    // like any file of a scan: found types are added, failures blacklisted.
    // Files that no format takes are ignored; false when none was left, so
    // nothing was queued. Returns at once. Message thread.
    bool validateFiles(const juce::StringArray& files);

    // True when the validator program is there, so a scan can start.
    bool canStartScan() const;

    // Retires at most one finished or overdue validation from the list.
    void processValidationList(std::vector<ScanEntry>& inFlight, double timeLimitSeconds);

    // Turns one validator result into found types, blacklist entries and failures.
    void parseResult(const std::string& fileOrIdentifier, const std::string& name, const std::string& text);

    // The search path of the first format named "VST" (none on this platform:
    // an empty path).
    juce::FileSearchPath getVstFileSearchPath() const;

    // One search path per format of the manager, in the manager's order.
    int getNumSearchPaths() const;
    juce::FileSearchPath getSearchPath(int formatIndex) const;
    void setSearchPath(int formatIndex, const juce::FileSearchPath& path);

    // Appended by the owner; not owned.
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // Read under the scanner's lock.
    std::vector<std::string> getFailedFiles() const;
    std::string getLastFoundName() const;
    // The warning text of the last scan that was abandoned or whose
    // validator could not run (empty when it had no such trouble).
    std::string getLastProblem() const;

    // The validator program; by default the file "Vettler" beside the running
    // executable.
    void setValidatorProgram(const juce::File& program);
    juce::File getValidatorProgram() const;
    static juce::File getDefaultValidatorProgram();

    // Where the time limit is read from (id maxValidationTimeSetting); without
    // settings, or without a double there, the limit is 30 s.
    void setEditingSettings(std::shared_ptr<const velk::PropertyContainer> settings);

    // Replaces the default warning (an asynchronous message box).
    void setWarningHandler(WarningHandler handler);

    // The most validators that ran at once during the last scan.
    int getMostValidationsInFlight() const noexcept { return m_mostInFlight.load(); }

private:
    // The files of the search paths to validate: all of them, or those
    // neither up to date in the known list nor blacklisted.
    std::vector<ScanEntry> collectEntries(bool everyFile, const hosting::Lv2Catalogue& catalogue) const;
    void queueScan(std::vector<ScanEntry> entries, bool replaceList);
    void runScan(std::vector<ScanEntry> entries, bool replaceList);
    // Blacklists a file now, or when the replacing scan ends. Under m_lock.
    void blacklistLocked(const juce::String& fileOrIdentifier);
    // Hands the results of a finished scan to the known list; a replacing
    // scan that was stopped hands over nothing.
    void applyResults(bool judgedEveryFile, bool stopped);
    void clearReport();
    void retire(std::vector<ScanEntry>& inFlight, size_t index, bool record);
    bool isListingUpToDate(const juce::String& fileOrIdentifier, juce::AudioPluginFormat& format,
                           const hosting::Lv2Catalogue& catalogue) const;
    double getTimeLimit() const;
    void showWarning(const std::string& title, const std::string& text);
    // Warns, keeps the text as the last problem and tells the listeners.
    void abandonScan(const std::string& text);
    // A validator that could not do its work (not a fault of the plug-in);
    // the first of a scan is shown when the scan ends.
    void noteValidatorProblem(const std::string& text);
    std::vector<Listener*> getListeners() const;
    juce::FileSearchPath getLv2SearchPath() const;

    std::vector<juce::FileSearchPath> m_searchPaths;
    std::atomic<bool> m_stopRequested{false};
    mutable std::mutex m_lock; // foundTypes, failedFiles, lastFoundName, replacing state, known-list changes
    std::vector<juce::PluginDescription> m_foundTypes;
    juce::AudioPluginFormatManager* m_formatManager;
    juce::KnownPluginList* m_knownList;
    std::vector<std::string> m_failedFiles;
    std::vector<std::string> m_validatorProblems;
    std::string m_lastFoundName;
    std::string m_lastProblem;
    // While a scan replaces the known list: its blacklist to be and the
    // files it judged.
    bool m_replacing = false;
    juce::StringArray m_pendingBlacklist;
    juce::StringArray m_judgedFiles;

    mutable std::mutex m_settingsLock; // listeners, program, settings, handler, search paths
    std::vector<Listener*> m_listeners;
    juce::File m_validatorProgram;
    std::shared_ptr<const velk::PropertyContainer> m_settings;
    WarningHandler m_warningHandler;
    std::atomic<int> m_mostInFlight{0};

    // Last member: destroyed (stopped and joined) first.
    std::unique_ptr<velk::ThreadPool> m_pool;
};
} // namespace velk::audio
