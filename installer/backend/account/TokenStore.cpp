#include "installer/backend/account/TokenStore.h"

#include "core/files/File.h"
#include "core/files/FileStream.h"
#include "installer/backend/util/Http.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace velk::installer
{
int64_t convertExpiryTime(int64_t iat, const std::string& lifetime, std::string& error)
{
    error.clear();
    int64_t unit = 0;
    switch (lifetime.empty() ? 0 : lifetime.back())
    {
    case 's': unit = 1000; break;
    case 'm': unit = 60000; break;
    case 'h': unit = 3600000; break;
    case 'd': unit = 86400000; break;
    case 'w': unit = 604800000; break;
    default: error = "invalid time unit"; return 0;
    }
    // A number that cannot be read, or does not fit, counts as 0.
    const std::string digits = lifetime.substr(0, lifetime.size() - 1);
    int64_t count = 0;
    if (!digits.empty())
    {
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(digits.c_str(), &end, 10);
        if (errno == 0 && end != nullptr && *end == 0 && end != digits.c_str())
            count = value;
    }
    int64_t span = 0, expiry = 0;
    if (__builtin_mul_overflow(count, unit, &span))
        span = count < 0 ? INT64_MIN : INT64_MAX;
    if (__builtin_add_overflow(iat, span, &expiry))
        expiry = span < 0 ? INT64_MIN : INT64_MAX;
    return expiry;
}

void mergeToken(JwtToken& token, const Json& members)
{
    if (!members.is_object())
        return;
    if (const auto iat = integerOf(members, "iat"))
        token.iat = *iat;
    auto text = [&members](const char* key, std::string& into) {
        if (const auto it = members.find(key); it != members.end() && it->is_string())
            into = it->get<std::string>();
    };
    text("access", token.access);
    text("accessExpiresIn", token.accessExpiresIn);
    text("refresh", token.refresh);
    text("refreshExpiresIn", token.refreshExpiresIn);
}

std::string tokenLine(const JwtToken& t)
{
    const OrderedJson line{{"iat", t.iat},
                           {"access", t.access},
                           {"accessExpiresIn", t.accessExpiresIn},
                           {"refresh", t.refresh},
                           {"refreshExpiresIn", t.refreshExpiresIn}};
    return dumpSafe(line);
}

TokenStore::TokenStore(std::string tokenFile, std::function<std::string()> address)
    : now([] {
          return std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
              .count();
      }),
      file(std::move(tokenFile)), baseUrl(std::move(address))
{
}

void TokenStore::setExpiryTimes()
{
    std::string ignored;
    current.accessExp = convertExpiryTime(current.iat, current.accessExpiresIn, ignored);
    current.refreshExp = convertExpiryTime(current.iat, current.refreshExpiresIn, ignored);
}

std::string TokenStore::load()
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return file + ": " + std::strerror(errno);
    std::string text;
    char chunk[4096];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
    {
        text.append(chunk, size_t(in.gcount()));
        if (text.size() > maxBodyBytes)
            return file + " is too large";
    }
    std::string error;
    const auto parsed = parseBounded(text, error);
    if (!parsed)
        return file + ": " + error;
    if (!parsed->is_object())
        return file + " holds no token";
    JwtToken loaded;
    mergeToken(loaded, *parsed);
    std::lock_guard lock(mutex);
    current = loaded;
    setExpiryTimes();
    return {};
}

std::string TokenStore::save()
{
    std::lock_guard lock(mutex);
    return saveLocked();
}

std::string TokenStore::saveLocked()
{
    setExpiryTimes();
    const std::string line = tokenLine(current) + "\n";
    const auto slash = file.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : file.substr(0, slash);
    // Written whole beside the file, synced, then renamed over it: a crash
    // leaves the old file or the new one, never a torn one.
    std::error_code made;
    const auto temporary = files::File::createTemporaryFile(files::File(folder), ".token", made);
    if (temporary.isEmpty())
        return "the token file cannot be written in " + folder + ": " + made.message();
    files::FileStream out;
    bool ok = out.open(temporary, files::FileStream::Write, files::FileStream::OpenExisting);
    ok = ok && out.write(line.data(), int(line.size())) == int(line.size());
    ok = ok && out.sync();
    ok = out.close() && ok;
    ok = ok && ::chmod(temporary.getFullPath().c_str(), 0600) == 0;
    ok = ok && std::rename(temporary.getFullPath().c_str(), file.c_str()) == 0;
    if (!ok)
    {
        const int reason = errno;
        std::remove(temporary.getFullPath().c_str());
        return "the token file " + file + " cannot be written: " + std::strerror(reason);
    }
    return {};
}

std::string TokenStore::remove()
{
    if (std::remove(file.c_str()) != 0 && errno != ENOENT)
        return file + ": " + std::strerror(errno);
    return {};
}

bool TokenStore::isExpired() const
{
    std::lock_guard lock(mutex);
    return current.accessExp < now();
}

std::string TokenStore::token(std::string& access)
{
    std::unique_lock lock(mutex);
    if (current.access.empty())
        return noToken;
    if (current.accessExp >= now())
    {
        access = current.access;
        return {};
    }
    if (renewing)
    {
        // Another task renews: its result is this caller's too.
        const auto seen = renewals;
        renewed.wait(lock, [&] { return renewals != seen; });
        if (!lastRenewalError.empty())
            return lastRenewalError;
        access = current.access;
        return {};
    }
    renewing = true;
    const std::string refreshToken = current.refresh;
    lock.unlock();

    HttpRequest request;
    request.method = "POST";
    request.url = baseUrl() + "/api/token/refresh";
    request.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
    request.body = formField("refreshToken", refreshToken);
    const auto reply = httpSend(request);

    lock.lock();
    std::string error;
    if (!reply.ok)
        error = reply.error;
    else if (reply.response.status != 200)
    {
        // Refused: nobody stays logged in at the next start.
        (void)remove();
        error = "error refreshing token: " + reply.response.reason;
    }
    else
    {
        std::string why;
        const auto parsed = parseBounded(reply.response.body, why);
        if (!parsed || !parsed->is_object())
            error = "the token renewal's answer cannot be read: " + (parsed ? std::string("not an object") : why);
        else
        {
            mergeToken(current, *parsed);
            error = saveLocked();
        }
    }
    if (error.empty())
        access = current.access;
    lastRenewalError = error;
    renewing = false;
    ++renewals;
    renewed.notify_all();
    return error;
}

std::string TokenStore::replace(const JwtToken& token)
{
    std::lock_guard lock(mutex);
    current = token;
    return saveLocked();
}

void TokenStore::clear()
{
    std::lock_guard lock(mutex);
    current = JwtToken{};
}

JwtToken TokenStore::snapshot() const
{
    std::lock_guard lock(mutex);
    return current;
}
} // namespace velk::installer
