#pragma once

// What a run that ended abnormally left in the temporary folder: the
// clips' recovery records ("clip<n>.tmp"), the temporary audio and envelope
// files they use, and multitrack session files ("session<n>.tmp"). At start
// the user is asked once: "Recover" reopens each clip as a modified tab,
// "Delete" removes the records and the files nobody holds, and closing the
// question any other way keeps everything for the next start.
//
// A record or session copy that another running process holds (its
// document is open there), or a record that is cut short or damaged, is left
// alone and asks nothing. "Recover" reopens each session copy as a modified
// tab, "Delete" removes the copies nobody holds; while no view can reopen
// sessions, their copies are kept.

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

namespace velk
{
class MainWindowContent;

class RecoveryFiles
{
public:
    enum class Answer
    {
        keep = 0, // the question closed without a button
        recover = 1,
        remove = 2
    };

    // The leftovers found in one folder, each list in name order.
    struct Survey
    {
        juce::Array<juce::File> records;      // whole records nobody holds
        juce::Array<juce::File> emptyRecords; // clips that never changed
        juce::Array<juce::File> sessions;      // written copies nobody holds
        juce::Array<juce::File> emptySessions; // sessions that never changed
        // The temporary files that the records' managers name.
        std::vector<std::string> namedFiles;
    };

    // "<prefix><decimal digits>.tmp", the names temporary files are given.
    static bool hasAgreedName(const juce::String& fileName, const juce::String& prefix);
    // The files of one family directly inside the folder: regular files of
    // the user with the family's agreed name.
    static juce::Array<juce::File> findFamily(const juce::File& folder, const juce::String& prefix);
    static Survey survey(const juce::File& folder);

    // Deletes the file when it lies directly inside the folder, has the
    // family's agreed name, is a regular file of the user with no other
    // name (a link is never followed), and no process holds a lock on it.
    // True when it was deleted.
    static bool removeUnheld(const juce::File& folder, const std::string& path, const juce::String& prefix);
    // "Delete": the files the records name, the audio and envelope files
    // nobody holds, then the records; session copies too when withSessions.
    static void removeLeftovers(const juce::File& folder, const Survey& found, bool withSessions = false);

    // The modal "Crash Recovery" question; tests answer it here instead.
    static Answer ask();
    static std::function<Answer()> questionHook;

    // The temporary folder: editing setting 0, else the temporary segment
    // manager's own default.
    static juce::File temporaryFolder();

    // The start-up step: asks when there is something to recover and acts on
    // the answer; recovered clips and sessions are added as tabs.
    static void recoverFiles(MainWindowContent& content);
};
} // namespace velk
