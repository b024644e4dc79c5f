/*
 * Runs the program from its arguments to its end: options are parsed first, then the backend and
 * the log are set up, and the single instance is claimed. Only the first instance opens the
 * window; it stays in runShell until that closes and then shuts the backend down. The log sink is
 * set before the claim, so that a failed claim can be logged.
 */
#include "installer/main/Program.h"

#include "Applications/Tessiva/ClipTransfer/SingleInstance.h"
#include "installer/backend/Backend.h"
#include "installer/backend/config/Config.h"
#include "installer/combinedlogger/CombinedLogger.h"
#include "installer/main/Shell.h"

#include <cstdio>
#include <memory>
#include <thread>

namespace velk::installer
{
namespace
{
// A missing or unparsable project.json gives an empty version instead of an error.
std::string productVersion()
{
    const auto text = laidInFile("project.json");
    const auto project = text ? parseBounded(*text) : std::nullopt;
    return project ? textOf(objectOf(*project, "info"), "productVersion") : std::string();
}

void printUsage()
{
    std::fputs("Usage: velk-installation-manager [-updateRunning] [-aimodel=<model file names>] "
               "[-adurl=<address>]\n"
               "  -aimodel  AI model URL\n"
               "  -adurl    AD Box Description File URL\n",
               stderr);
}
} // namespace

int runProgram(int argc, char** argv, bool development)
{
    const Level threshold = development ? Level::debug : Level::error;
    // Leaves out argv[0]; the same list is parsed here and handed to a running instance.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto options = parseLaunchOptions(arguments);
    if (!options.error.empty())
    {
        std::fprintf(stderr, "velk-installation-manager: %s\n", options.error.c_str());
        printUsage();
        return 2;
    }

    auto backend = std::make_shared<Backend>(options.updateRunning);
    backend->createDirectories();
    auto logger =
        std::make_shared<CombinedLogger>(getConfigDir() + "/log/velk-installation-manager.log", threshold);
    setLogSink(logger);

    SingleInstance::Options instanceOptions;
    instanceOptions.name = installationManagerInstanceId;
    // A weak pointer, so that the callback does not keep the backend alive.
    std::weak_ptr<Backend> target = backend;
    SingleInstance instance(instanceOptions, [target](HandOver message) {
        std::vector<std::string> forwarded;
        for (const auto& a : message.arguments)
            forwarded.push_back(a.toStdString());
        // A thread of its own lets the callback return at once. The backend is locked only there,
        // and if it is already gone the launch is dropped.
        std::thread([target, forwarded = std::move(forwarded), folder = message.workingDirectory.toStdString()] {
            if (const auto b = target.lock())
                b->onSecondInstanceLaunch(forwarded, folder);
        }).detach();
    });
    HandOver message;
    message.workingDirectory = handover::executableFolder();
    for (const auto& a : arguments)
        message.arguments.add(juce::String::fromUTF8(a.c_str()));
    switch (instance.claim(message))
    {
    case SingleInstance::Result::handedOver:
        return 0;
    case SingleInstance::Result::failed:
        // A shell error: said on the console, and the program ends as any other.
        logError("The single instance cannot be kept: " + instance.getError());
        std::fprintf(stderr, "Error: %s\n", instance.getError().c_str());
        return 0;
    case SingleInstance::Result::first:
        break;
    }

    auto events = std::make_shared<Events>();
    // runShell calls this on another thread once the page sender is set. The captured shared
    // pointers keep the backend and events alive should that thread outlast the window.
    const int status = runShell(backend, *events, ShellOptions{}, [backend, events, options] {
        backend->startup(events, productVersion(), options.aiModel, options.adUrl);
    });
    // A nonzero status means that GTK found no display; the startup callback has then not run.
    if (status != 0)
        std::fputs("Error: the window could not be opened\n", stderr);
    backend->shutDown();
    return 0;
}
} // namespace velk::installer
