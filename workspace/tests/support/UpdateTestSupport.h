#pragma once

// Loopback servers, signing keys and archives for the update banner's tests
// and benchmark. Everything listens on 127.0.0.1 only.

#include "GuiTestSupport.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velk::updatetest
{
// A small web server (python's http.server) over a folder, in one of the
// modes: "plain", "nolength" (no Content-Length, body in slow chunks), "slow"
// (with Content-Length, slow chunks). With a certificate and key it speaks
// https. Its standard output holds "GET <path>" for every request.
class Server
{
public:
    Server(const std::filesystem::path& folder, const std::string& mode = "plain", const std::string& cert = {},
           const std::string& key = {});
    // python's own "-m http.server --bind 127.0.0.1" over the folder.
    static std::unique_ptr<Server> module(const std::filesystem::path& folder);

    bool ok() const { return port > 0; }
    std::string base() const; // scheme://127.0.0.1:port
    int requests(const std::string& path) const;
    std::string output() const { return child ? child->output() : std::string(); }

private:
    Server() = default;
    void waitForPort();

    std::unique_ptr<velk::uitest::Child> child;
    int port = 0;
    bool tls = false;
};

// Runs a program to its end; true for exit status 0.
bool runTool(const std::vector<std::string>& args);

// An Ed25519 key pair made with the openssl command line in the folder;
// sign() writes file + ".sig".
struct SigningKey
{
    explicit SigningKey(const std::filesystem::path& folder, const std::string& name = "key");
    bool ok = false;
    std::string privateFile;
    juce::String publicPem;
    bool sign(const std::filesystem::path& file) const;
};

// A zip archive written by python's zipfile: entries of (name, content), an
// entry whose content starts with "->" is a symbolic link to the rest.
bool writeZip(const std::filesystem::path& zip, const std::vector<std::pair<std::string, std::string>>& entries);

// A self-signed certificate for 127.0.0.1 (openssl req).
bool makeCertificate(const std::filesystem::path& folder, std::string& cert, std::string& key);

// A fake "xdg-open" in the folder that appends "open <argument>" lines to the log.
void installFakeOpener(const std::filesystem::path& folder, const std::filesystem::path& log);

void writeText(const std::filesystem::path& file, const std::string& text);
std::string readText(const std::filesystem::path& file);

// A feed listing the versions, each with the installer address.
std::string feed(const std::vector<std::pair<std::string, std::string>>& versionsAndInstallers);
} // namespace velk::updatetest
