// Vettler: validates one plug-in file for the plug-in scanner.
//
//   Vettler -f <format name> -id <file or identifier> -out <result file>
//
// Loads every plug-in type that the named format finds in the file,
// instantiates each effect, prepares it and runs one block of silence through
// it, then writes the result file (see engine/Validation.h). A plug-in that
// crashes or hangs takes only this process with it. LV2 bundles outside the
// standard folders are found through LV2_PATH. Only the named format is
// loaded. The process ends when the host that started it goes away.
//
// Exit code: 0 when the file validated, 1 when it did not, 2 for a bad
// command line or a result file that could not be written (the reason on
// standard error), 3 when the host went away.

#include "engine/HostedPluginFormats.h"
#include "engine/Validation.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace
{
constexpr double validationSampleRate = 48000.0;
constexpr int validationBlockSize = 512;

bool exercise(juce::AudioPluginFormat& format, const juce::PluginDescription& description)
{
    juce::String error;
    auto instance =
        format.createInstanceFromDescription(description, validationSampleRate, validationBlockSize, error);
    if (instance == nullptr)
        return false;
    instance->prepareToPlay(validationSampleRate, validationBlockSize);
    const int channels = std::max(instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(std::max(1, channels), validationBlockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    instance->processBlock(buffer, midi);
    instance->releaseResources();
    return true;
}

std::vector<juce::PluginDescription> validate(const velk::audio::validation::Request& request, bool& success)
{
    using namespace velk::audio;
    std::vector<juce::PluginDescription> found;
    success = false;

    juce::AudioPluginFormatManager manager;
    if (!hosting::addPlatformFormat(manager, request.formatName, hosting::getLv2SearchPath()))
        return found;

    juce::AudioPluginFormat* format = nullptr;
    for (auto* f : manager.getFormats())
        if (f != nullptr && f->getName() == juce::String::fromUTF8(request.formatName.c_str()))
            format = f;
    if (format == nullptr)
        return found;

    const juce::String file = juce::String::fromUTF8(request.fileOrIdentifier.c_str());
    if (!format->fileMightContainThisPluginType(file))
        return found;

    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile(types, file);
    if (types.isEmpty())
        return found;

    const bool isLv2 = format->getName() == hosting::lv2FormatName;
    std::unique_ptr<hosting::Lv2Catalogue> catalogue;
    if (isLv2)
        catalogue = std::make_unique<hosting::Lv2Catalogue>(hosting::getLv2SearchPath());

    for (auto* type : types)
    {
        juce::PluginDescription description(*type);
        description.lastInfoUpdateTime = juce::Time::getCurrentTime();
        if (isLv2)
        {
            hosting::repairLv2Texts(description);
            description.lastFileModTime = catalogue->getBundleTime(request.fileOrIdentifier);
        }
        // Instruments are reported as they are; the scanner does not list them.
        if (!description.isInstrument && !exercise(*format, description))
            return {};
        found.push_back(description);
    }
    success = true;
    return found;
}

// Ends the process as soon as the host that started it is gone, also when
// the system's parent-death signal did not reach it (it is tied to the
// host's thread, not to the host).
void watchHost()
{
    const pid_t host = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (host == 1 || ::getppid() != host)
        ::_exit(3);
    std::thread([host] {
        for (;;)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (::getppid() != host)
                ::_exit(3);
        }
    }).detach();
}
} // namespace

int main(int argc, char** argv)
{
    watchHost();
    // A plug-in that crashes here leaves no core file behind.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    const auto request = velk::audio::validation::parseArguments(arguments);
    if (!request)
    {
        std::fprintf(stderr, "usage: Vettler -f <format name> -id <file or identifier> -out <result file>\n");
        return 2;
    }

    bool success = false;
    std::vector<juce::PluginDescription> found;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        found = validate(*request, success);
    }

    const std::string text = velk::audio::validation::createResult(success, found);
    if (!velk::audio::validation::writeResultFile(request->resultFile, text))
    {
        std::fprintf(stderr, "Vettler: unable to write %s: %s\n", request->resultFile.c_str(), std::strerror(errno));
        return 2;
    }
    return success ? 0 : 1;
}
