#pragma once

// The validation protocol between the plug-in scanner and the validator
// program (Vettler), which loads one plug-in file in a process of its own.
//
// Command line: <program> -f <format name> -id <file or identifier> -out <result path>
// passed as an argument vector (never through a shell or a quoted string), so
// no character of a plug-in's path can add or change arguments.
//
// Result: a text file holding an XML document. Everything before the XML
// declaration is ignored. The root element (any name) has the attribute
// "success"; when it is true, each child element "match" describes one
// plug-in type found in the file.

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <string>
#include <vector>

namespace velk::audio::validation
{
// The validator's program file name.
extern const char* const programName;
// The XML declaration that starts a result.
extern const char* const xmlDeclaration;
// Result files larger than this are not read.
inline constexpr int64_t maxResultFileSize = 8 * 1024 * 1024;

struct Request
{
    std::string formatName;
    std::string fileOrIdentifier;
    std::string resultFile;
};

// True for well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF). The framework's string code must only see such text.
bool isValidUtf8(const std::string& text);

// True for a value that can be handed to the validator as it is: not empty,
// no control characters (line breaks, tabs, NUL) and valid UTF-8.
bool isPassableArgument(const std::string& value);

// The validator's argument vector (program first); empty when a value is
// not passable.
std::vector<std::string> makeArguments(const std::string& program, const Request& request);

// Reads the validator's own arguments (argv without the program): each of
// -f, -id and -out exactly once with a value, in any order. Values are taken
// as they are. nullopt for anything else.
std::optional<Request> parseArguments(const std::vector<std::string>& arguments);

// What a result says.
struct Result
{
    bool success = false;
    std::vector<juce::PluginDescription> matches;
};

// Reads a result text. Without the declaration, without a root element, with
// success false or with text that is not UTF-8, the result is a failure (no
// matches are read then).
Result parseResult(const std::string& text);

// The text of a result.
std::string createResult(bool success, const std::vector<juce::PluginDescription>& matches);

// Writes a result file: the text goes to a new file beside it that is then
// renamed over the path, so a reader never sees a partial result. A path
// whose folder is missing, or whose final component is a link, fails; errno
// then holds the reason.
bool writeResultFile(const std::string& path, const std::string& text);

// Reads a result file as text; empty when it is missing, unreadable or
// larger than maxResultFileSize.
std::string readResultFile(const std::string& path);
} // namespace velk::audio::validation
