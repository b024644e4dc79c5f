#pragma once

// The object the window binds to its page: start-up, the bound operations
// and the second-launch and shutdown hooks.

#include "installer/backend/Bridge.h"
#include "installer/backend/account/Account.h"
#include "installer/backend/account/TokenStore.h"
#include "installer/backend/downloader/Queue.h"
#include "installer/backend/gqlapi/GraphQL.h"
#include "installer/backend/installer/Installer.h"
#include "installer/backend/model/Records.h"
#include "installer/backend/products/Products.h"
#include "installer/backend/rt/Events.h"
#include "installer/backend/updater/Updater.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velk::installer
{
struct LaunchOptions
{
    bool updateRunning = false;
    std::string aiModel; // comma-separated model file names
    std::string adUrl;
    std::string error; // an option that is not one of the three, or lacks its value
};

// "-updateRunning", "-aimodel=<names>", "-adurl=<address>" (also with the
// value as the next argument, or two dashes).
LaunchOptions parseLaunchOptions(const std::vector<std::string>& arguments);

// The models of a comma-separated list that the model list knows, as records.
std::vector<File> requestedModels(const std::string& list);

class Backend
{
public:
    explicit Backend(bool updateRunning);

    // The configuration folder, downloads, downloads/models and log (0755).
    void createDirectories();
    void startup(std::shared_ptr<Events> events, std::string version, std::string aiModel, std::string adUrl);

    // Runs one call from the page once startup has returned.
    BridgeReply call(const BridgeCall& call);

    AppData init();
    AccountResult login(const std::string& identifier, const std::string& password);
    std::string logout();
    AccountResult getUserdata();
    void adBanner();
    void browserNavigateTo(const std::string& path);
    void onSecondInstanceLaunch(const std::vector<std::string>& arguments, const std::string& folder);
    void shutDown();

    // Opens an address in the default browser (xdg-open); tests replace it.
    std::function<void(const std::string& address)> openAddress;
    // The executable the self-update replaces; the running one by default.
    std::string executable = runningExecutable();
    // Where requested models go; the download queue unless a test replaces it.
    std::function<void(const std::vector<File>& models, const std::string& baseUrl)> queueModels;

private:
    void waitForStartup();
    void addAiToQueue(const std::string& list);
    // The download record for the id the page sent, from the catalogue.
    std::optional<DownloadFile> downloadRecord(const Json& args, std::string& error);
    BridgeReply downloadCall(const BridgeCall& call);

    const bool updateRunning;
    std::string downloadAiModel;
    std::string adUrl;
    std::string version;
    std::shared_ptr<Events> events;
    std::shared_ptr<TokenStore> tokens;
    std::shared_ptr<GraphQLClient> client;
    std::unique_ptr<ProductService> products;
    std::mutex filesMutex;
    std::vector<File> allFiles;
    std::unique_ptr<DownloadQueue> queue;
    std::unique_ptr<Installer> installer;
    std::unique_ptr<Updater> updater;
    std::atomic<bool> queueStarted{false};

    std::mutex startMutex;
    std::condition_variable started;
    bool ready = false;
};

// Runs xdg-open with the address as its one argument; does not wait.
void openWithDesktop(const std::string& address);
} // namespace velk::installer
