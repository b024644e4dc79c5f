#pragma once

// "Install" of a completed download: the signature checked, an archive
// unpacked beside itself, and the result handed to the system's opener.

#include "installer/backend/model/Records.h"
#include "installer/backend/rt/Events.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velk::installer
{
// How an installation step failed: the opener's exit code when it ran and
// ended (-1 when ended by a signal), or none for other failures.
struct InstallError
{
    std::string text;
    std::optional<int> exitCode;
};
using InstallResult = std::optional<InstallError>; // nothing: success

// Unpacks X.zip into X beside it (once), then runs `xdg-open X`, waited for.
InstallResult installWithOpener(const std::string& path);

// Runs the downloaded file itself and removes it afterwards; a file that
// cannot be removed is announced with "appinstallError".
InstallResult installByRunning(const std::string& path, Events& events);

class Installer
{
public:
    explicit Installer(std::shared_ptr<Events> events);

    // Checks the record's file against the signature at its address + ".sig",
    // then installs it with `opener`. A failure is shown on the returned
    // record (announced with "fileChanged"); the status stays.
    DownloadFile install(DownloadFile record);

    std::function<InstallResult(const std::string& path)> opener; // installWithOpener
    std::function<InstallResult(const std::string& path)> runner; // installByRunning

private:
    void handleError(const InstallError& error, DownloadFile& record);
    std::shared_ptr<Events> events;
};
} // namespace velk::installer
