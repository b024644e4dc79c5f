#include "installer/backend/updater/Updater.h"

#include "installer/backend/config/Config.h"
#include "installer/backend/gateway/Log.h"
#include "installer/backend/updater/Version.h"
#include "installer/backend/util/Files.h"
#include "installer/backend/util/Http.h"
#include "installer/backend/util/Json.h"
#include "installer/backend/util/Signature.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace velk::installer
{
namespace
{
// The member of any letter case.
const Json* memberOf(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    if (const auto exact = object.find(std::string(key)); exact != object.end())
        return &*exact;
    for (auto it = object.begin(); it != object.end(); ++it)
    {
        const auto& name = it.key();
        if (name.size() == key.size()
            && std::equal(name.begin(), name.end(), key.begin(),
                          [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); }))
            return &*it;
    }
    return nullptr;
}

std::string textMember(const Json& object, std::string_view key)
{
    const auto* value = memberOf(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::string baseName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string writeExecutable(const std::string& path, std::string_view bytes)
{
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
    if (fd < 0)
        return "cannot make " + path + ": " + std::strerror(errno);
    size_t done = 0;
    while (done < bytes.size())
    {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    const bool ok = done == bytes.size() && ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
    const int saved = errno;
    if (::close(fd) != 0 || !ok)
    {
        ::unlink(path.c_str());
        return "cannot write " + path + ": " + std::strerror(ok ? errno : saved);
    }
    return {};
}
} // namespace

std::optional<std::vector<ProductVersion>> parseVersionList(std::string_view text, std::string& error)
{
    const auto parsed = parseBounded(text, error);
    if (!parsed)
        return std::nullopt;
    if (!parsed->is_array())
    {
        error = "the version list is not an array";
        return std::nullopt;
    }
    std::vector<ProductVersion> list;
    for (const auto& item : *parsed)
    {
        if (!item.is_object())
        {
            error = "an entry of the version list is not an object";
            return std::nullopt;
        }
        ProductVersion version;
        version.version = textMember(item, "version");
        if (const auto* binaries = memberOf(item, "Binaries"); binaries != nullptr && binaries->is_array())
            for (const auto& binary : *binaries)
                if (binary.is_object())
                    version.binaries.push_back(
                        {textMember(binary, "os"), textMember(binary, "url"), textMember(binary, "sha256")});
        list.push_back(std::move(version));
    }
    return list;
}

std::optional<std::string> digestFromHex(std::string_view hex)
{
    if (hex.size() != 64)
        return std::nullopt;
    std::string digest;
    for (size_t i = 0; i < 64; i += 2)
    {
        auto value = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            c = char(std::tolower((unsigned char)c));
            return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        const int high = value(hex[i]), low = value(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        digest += char(high * 16 + low);
    }
    return digest;
}

std::string sha256Of(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return std::string(reinterpret_cast<const char*>(digest), length);
}

SwapSteps::SwapSteps() : link(::link), rename(::rename) {}

std::string replaceExecutable(const std::string& executable, std::string_view bytes, const SwapSteps& steps,
                              std::string& detail)
{
    std::error_code resolved;
    const auto real = std::filesystem::canonical(executable, resolved).string();
    if (resolved)
    {
        detail = "cannot find " + executable + ": " + resolved.message();
        return "apply_error";
    }
    const auto folder = folderOf(real), name = baseName(real);
    const auto fresh = folder + "/." + name + ".new", backup = folder + "/." + name + ".old";
    auto before = [&steps](int step) {
        if (steps.before)
            steps.before(step);
    };
    before(1);
    if (detail = writeExecutable(fresh, bytes); !detail.empty())
        return "apply_error";
    before(2);
    ::unlink(backup.c_str());
    if (steps.link(real.c_str(), backup.c_str()) != 0)
    {
        detail = "cannot keep the old executable as " + backup + ": " + std::strerror(errno);
        ::unlink(fresh.c_str());
        return "apply_error";
    }
    before(3);
    if (steps.rename(fresh.c_str(), real.c_str()) != 0)
    {
        detail = "cannot move the new executable into place: " + std::string(std::strerror(errno));
        ::unlink(fresh.c_str());
        // The name still holds the old file; the backup goes back over it.
        if (steps.rename(backup.c_str(), real.c_str()) != 0)
        {
            detail += "; cannot put the old executable back: " + std::string(std::strerror(errno));
            return "rollback_error";
        }
        return "apply_error";
    }
    syncFolder(folder);
    before(4);
    ::unlink(backup.c_str());
    syncFolder(folder);
    return {};
}

std::string runningExecutable()
{
    std::error_code error;
    return std::filesystem::canonical("/proc/self/exe", error).string();
}

std::vector<std::string> runningArguments()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    std::string argument;
    while (std::getline(in, argument, '\0'))
        arguments.push_back(argument);
    return arguments;
}

Updater::Updater(std::string url, std::shared_ptr<Events> e)
    : executable(runningExecutable()), arguments(runningArguments()), jsonUrl(std::move(url)), events(std::move(e))
{
}

std::optional<std::vector<ProductVersion>> Updater::fetchVersions(std::string& error)
{
    HttpRequest request;
    request.url = jsonUrl;
    const auto reply = httpSend(request);
    if (!reply.ok)
    {
        error = reply.error;
        logError("Error getting version json from " + jsonUrl + ": " + error);
        return std::nullopt;
    }
    auto list = parseVersionList(reply.response.body, error);
    if (!list)
        logError("Error parsing version json: " + error);
    return list;
}

namespace
{
const ExecutableEntry* executableOf(const ProductVersion& version)
{
    for (const auto& binary : version.binaries)
        if (binary.os == executableOs)
            return &binary;
    return nullptr;
}
} // namespace

bool Updater::updateAvailable(const std::string& runningVersion)
{
    std::string error;
    const auto list = fetchVersions(error);
    if (!list || list->empty())
        return false;
    const auto running = parseVersion(runningVersion);
    const auto newest = parseVersion(list->back().version);
    if (!running || !newest || compareVersions(*newest, *running) <= 0)
        return false;
    return executableOf(list->back()) != nullptr;
}

std::string Updater::update()
{
    std::string error;
    const auto list = fetchVersions(error);
    if (!list)
        return error;
    const ExecutableEntry* entry = list->empty() ? nullptr : executableOf(list->back());
    if (entry == nullptr)
        return {};
    actualBinary = executable;

    HttpRequest request;
    request.url = entry->url;
    request.maxBody = maxExecutableBytes;
    request.totalMs = 0;
    int percent = 0;
    request.onProgress = [this, &percent](size_t received, int64_t total) {
        if (total <= 0)
            return;
        const int now = int(double(received) / double(total) * 100.0);
        if (now > percent)
        {
            percent = now;
            events->emit("updateProgress", now);
        }
    };
    const auto reply = httpSend(request);
    if (reply.tooLarge)
    {
        logError("Error applying update: " + reply.error);
        return "apply_error";
    }
    if (!reply.ok || reply.response.status != 200)
    {
        const auto why = reply.ok ? entry->url + " answered " + reply.response.reason : reply.error;
        logError("Error getting binary: " + why);
        return reply.ok ? "apply_error" : why;
    }
    const auto& bytes = reply.response.body;

    // Everything is checked before any file changes.
    std::string detail;
    const auto expected = digestFromHex(entry->sha256);
    if (!expected)
        detail = "the version list's digest is not 64 hexadecimal digits";
    else if (sha256Of(bytes) != *expected)
        detail = "the downloaded executable's digest differs from the version list's";
    else
    {
        std::string signature;
        if (!fetchSignature(entry->url, signature, detail))
            detail = "no signature: " + detail;
        else if (!verifySignature(bytes, signature, getConfigText("VDSigningPublicKey")))
            detail = "the executable's signature does not match the maker's key";
    }
    std::string result = detail.empty() ? "" : "apply_error";
    if (result.empty())
        result = replaceExecutable(executable, bytes, steps, detail);
    if (result.empty())
        return {};
    logError("Error applying update: " + detail);
    if (result == "rollback_error")
        logError("Error rolling back: " + detail);
    return result;
}

void Updater::restart()
{
    std::vector<std::string> kept = arguments;
    for (auto it = kept.begin() + (kept.empty() ? 0 : 1); it != kept.end(); ++it)
        if (*it == "-updateRunning")
        {
            kept.erase(it);
            break;
        }
    std::vector<char*> argv;
    for (auto& a : kept)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execve(actualBinary.c_str(), argv.data(), environ);
    logError("Error restarting (linux): " + std::string(actualBinary.empty() ? "no update was applied"
                                                                               : std::strerror(errno)));
    std::exit(0);
}

void Updater::cleanup(const std::string& executable)
{
    const auto name = baseName(executable);
    if (name.empty())
        return;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(folderOf(executable), error))
    {
        const auto file = e.path().filename().string();
        if (file.size() >= name.size() + 4 && file.compare(file.size() - 4, 4, ".old") == 0
            && file.substr(0, file.size() - 4).find(name) != std::string::npos)
            std::filesystem::remove(e.path(), error);
    }
}
} // namespace velk::installer
