#include "installer/backend/downloader/Downloader.h"

#include "installer/backend/gateway/Log.h"

#include <curl/curl.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velk::installer
{
namespace
{
std::atomic<long> g_requestMs{DownloadTimings{}.requestMs};
std::atomic<long> g_intervalMs{DownloadTimings{}.checkIntervalMs};
std::atomic<int> g_attempts{DownloadTimings{}.attempts};

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A non-negative decimal that fits 63 bits, digits only.
std::optional<int64_t> number(std::string_view s)
{
    if (s.empty() || s.size() > 19)
        return std::nullopt;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || value < 0)
        return std::nullopt;
    return value;
}

bool parseContentRange(std::string_view value, ResponseHead& head)
{
    if (value.substr(0, 6) != "bytes ")
        return false;
    value.remove_prefix(6);
    const auto slash = value.find('/');
    if (slash == std::string_view::npos)
        return false;
    const auto range = value.substr(0, slash);
    const auto total = value.substr(slash + 1);
    if (total != "*")
    {
        head.rangeTotal = number(total);
        if (!head.rangeTotal)
            return false;
    }
    if (range == "*")
        return head.rangeTotal.has_value();
    const auto dash = range.find('-');
    if (dash == std::string_view::npos)
        return false;
    head.rangeFirst = number(range.substr(0, dash));
    head.rangeLast = number(range.substr(dash + 1));
    if (!head.rangeFirst || !head.rangeLast || *head.rangeFirst > *head.rangeLast)
        return false;
    return !head.rangeTotal || *head.rangeLast < *head.rangeTotal;
}

enum class Outcome
{
    ok,
    cancelled,
    timeout,
    failedRequest, // no connection or no name
    other,
};

Outcome classify(CURLcode code, const std::atomic<bool>& cancel)
{
    if (code == CURLE_OK)
        return Outcome::ok;
    if (cancel.load())
        return Outcome::cancelled;
    if (code == CURLE_OPERATION_TIMEDOUT)
        return Outcome::timeout;
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY)
        return Outcome::failedRequest;
    return Outcome::other;
}

using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

Handle newHandle()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return Handle(curl_easy_init(), curl_easy_cleanup);
}

// Starts the disk writes of what the transfer has written, on a thread of
// its own: submitting them can wait for the disk, and the transfer's thread
// goes on receiving meanwhile. The final sync then has little left to do.
class Flusher
{
public:
    explicit Flusher(int fd) : fd(fd), thread([this] { run(); }) {}
    ~Flusher()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        thread.join();
    }
    Flusher(const Flusher&) = delete;
    Flusher& operator=(const Flusher&) = delete;

    // The file now holds `size` bytes; the writes start in steps.
    void written(int64_t size)
    {
        if (size - told < step)
            return;
        told = size;
        {
            std::lock_guard lock(mutex);
            end = size;
        }
        wake.notify_one();
    }
    // The file was emptied: nothing before `size` is left to write.
    void restart(int64_t size)
    {
        told = size;
        std::lock_guard lock(mutex);
        end = size;
        started = size;
    }

private:
    static constexpr int64_t step = int64_t(8) << 20;
    void run()
    {
        std::unique_lock lock(mutex);
        for (;;)
        {
            wake.wait(lock, [this] { return stopping || end > started; });
            if (stopping)
                return;
            const int64_t from = started, to = end;
            started = to;
            lock.unlock();
            ::sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
            lock.lock();
        }
    }
    const int fd;
    int64_t told = 0; // the transfer's thread only
    std::mutex mutex;
    std::condition_variable wake;
    int64_t end = 0, started = 0;
    bool stopping = false;
    std::thread thread;
};

// One request's state, shared with curl's callbacks.
struct Request
{
    const std::atomic<bool>* cancel = nullptr;
    std::string headText;
    // Set for a GET: where the body goes.
    int fd = -1;
    int64_t offset = 0;
    int64_t* downloaded = nullptr;
    int64_t total = 0;
    std::function<void()> progressed;
    bool headChecked = false;
    Flusher* flusher = nullptr;
    std::string refusal; // why the body was not taken
};

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* request = static_cast<Request*>(user);
    const std::string_view line(data, size * count);
    if (line.substr(0, 5) == "HTTP/")
        request->headText.clear(); // a new head (after 100 Continue)
    if (request->headText.size() + line.size() > 64 * 1024)
        return 0;
    request->headText.append(line);
    return size * count;
}

// Decides from the head whether the body belongs at the offset.
bool acceptBody(Request& r)
{
    r.headChecked = true;
    std::string error;
    const auto head = parseResponseHead(r.headText, error);
    if (!head)
    {
        r.refusal = error;
        return false;
    }
    if (head->status == 206)
    {
        if (head->rangeFirst != r.offset || (head->rangeTotal && *head->rangeTotal != r.total))
        {
            r.refusal = "the server sent a range that does not start at " + std::to_string(r.offset);
            return false;
        }
        return true;
    }
    if (head->status == 200)
    {
        // The whole content: the file starts again.
        if (*r.downloaded > 0 && ::ftruncate(r.fd, 0) != 0)
        {
            r.refusal = std::string("cannot empty the partial file: ") + std::strerror(errno);
            return false;
        }
        *r.downloaded = 0;
        r.offset = 0;
        r.flusher->restart(0);
        return true;
    }
    r.refusal = "the server answered " + std::to_string(head->status);
    return false;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto& r = *static_cast<Request*>(user);
    const size_t bytes = size * count;
    if (!r.headChecked && !acceptBody(r))
        return 0;
    if (*r.downloaded + int64_t(bytes) > r.total)
    {
        r.refusal = "the server sent more than " + std::to_string(r.total) + " bytes";
        return 0;
    }
    size_t done = 0;
    while (done < bytes)
    {
        const ssize_t n = ::write(r.fd, data + done, bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            r.refusal = std::string("cannot write the partial file: ") + std::strerror(errno);
            break;
        }
        done += size_t(n);
        *r.downloaded += n;
    }
    r.flusher->written(*r.downloaded);
    if (done > 0 && r.progressed)
        r.progressed();
    return done == bytes ? bytes : 0;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Request*>(user)->cancel->load() ? 1 : 0;
}

CURLcode perform(CURL* c, const std::string& url, Request& r, bool headOnly)
{
    curl_easy_reset(c); // keeps the connections, drops the settings
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, g_requestMs.load());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &r);
    // Where the server speaks HTTP/2, a silent connection is pinged.
    curl_easy_setopt(c, CURLOPT_UPKEEP_INTERVAL_MS, 5000L);
    std::string range;
    if (headOnly)
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else
    {
        range = std::to_string(r.offset) + "-";
        curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
        logDebug("Range value: bytes=" + range);
    }
    return curl_easy_perform(c);
}

// The content length from a HEAD request: the outcome and, when ok, the length.
Outcome contentLength(CURL* c, const std::string& url, const std::atomic<bool>& cancel, int64_t& length,
                      std::string& error)
{
    Request r;
    r.cancel = &cancel;
    const CURLcode code = perform(c, url, r, true);
    const auto outcome = classify(code, cancel);
    if (outcome != Outcome::ok)
    {
        error = curl_easy_strerror(code);
        return outcome;
    }
    const auto head = parseResponseHead(r.headText, error);
    if (!head)
        return Outcome::other;
    if (head->status != 200)
    {
        error = "error getting content length: " + std::to_string(head->status);
        return Outcome::other;
    }
    if (!head->contentLength)
    {
        error = "the server gives no content length";
        return Outcome::other;
    }
    length = *head->contentLength;
    return Outcome::ok;
}

void sleepUnlessCancelled(long ms, const std::atomic<bool>& cancel)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cancel.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(ms, 20)));
}
} // namespace

std::optional<ResponseHead> parseResponseHead(std::string_view text, std::string& error)
{
    ResponseHead head;
    const auto lineEnd = text.find('\n');
    const auto statusLine = trim(text.substr(0, lineEnd));
    // "HTTP/1.1 206 Partial Content", "HTTP/2 200"
    const auto space = statusLine.find(' ');
    if (statusLine.substr(0, 5) != "HTTP/" || space == std::string_view::npos)
    {
        error = "the response has no status line";
        return std::nullopt;
    }
    const auto code = statusLine.substr(space + 1, 3);
    const auto status = number(code);
    if (code.size() != 3 || !status || *status < 100 || *status > 599
        || (statusLine.size() > space + 4 && statusLine[space + 4] != ' '))
    {
        error = "the status line has no status code";
        return std::nullopt;
    }
    head.status = long(*status);
    size_t start = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    while (start < text.size())
    {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const auto line = text.substr(start, end - start);
        start = end + 1;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue; // the blank line that ends the head
        const auto name = trim(line.substr(0, colon));
        const auto value = trim(line.substr(colon + 1));
        if (sameName(name, "Content-Length"))
        {
            const auto length = number(value);
            if (!length || (head.contentLength && *head.contentLength != *length))
            {
                error = "the content length is not a number of bytes";
                return std::nullopt;
            }
            head.contentLength = length;
        }
        else if (sameName(name, "Content-Range"))
        {
            if (head.rangeTotal || head.rangeFirst || !parseContentRange(value, head))
            {
                error = "the content range cannot be read";
                return std::nullopt;
            }
        }
    }
    return head;
}

DownloadTimings downloadTimings()
{
    return {g_requestMs.load(), g_intervalMs.load(), g_attempts.load()};
}

void setDownloadTimings(DownloadTimings timings)
{
    g_requestMs = timings.requestMs;
    g_intervalMs = timings.checkIntervalMs;
    g_attempts = timings.attempts;
}

int openPartial(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat info{};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)))
    {
        ::close(fd);
        return -1;
    }
    if (fd < 0)
        logError("Error opening download file " + path + ": " + std::strerror(errno));
    return fd;
}

TransferResult runTransfer(DownloadFile record, int fd, const RecordChanged& announce, const std::atomic<bool>& cancel)
{
    auto changed = [&] { announce(record); };
    auto failed = [](std::string message) { return TransferResult{TransferEnd::failed, std::move(message)}; };
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info{};
    if (::fstat(fd, &info) != 0)
        return failed("Unable to open the download file");
    Handle handle = newHandle();
    if (!handle)
        return failed("network error");

    int64_t total = 0;
    std::string error;
    if (const auto outcome = contentLength(handle.get(), record.url, cancel, total, error); outcome != Outcome::ok)
    {
        if (outcome == Outcome::cancelled)
            return {TransferEnd::cancelled, {}};
        logError("Error getting content length: " + error);
        return failed("network error");
    }
    int64_t downloaded = info.st_size;
    if (downloaded > total)
    {
        // Longer than the content: the content changed; start again.
        if (::ftruncate(fd, 0) != 0)
            return failed("Unable to open the download file");
        downloaded = 0;
    }
    // Destroyed before the file is closed.
    Flusher flusher(fd);
    flusher.restart(downloaded);
    auto progressed = [&] {
        // In whole numbers: 58 of 100 is 58 %, where doubles give 57.99...
        const int percent = total > 0 ? int(static_cast<__int128>(downloaded) * 100 / total) : 100;
        if (percent > record.progress)
        {
            record.progress = percent;
            changed();
        }
    };
    int64_t mark = downloaded;
    int othersInARow = 0;
    const int attempts = g_attempts.load();
    while (downloaded < total)
    {
        if (cancel.load())
            return {TransferEnd::cancelled, {}};
        logDebug("Downloaded: " + std::to_string(mark));
        Request r;
        r.cancel = &cancel;
        r.fd = fd;
        r.offset = downloaded;
        r.flusher = &flusher;
        r.downloaded = &downloaded;
        r.total = total;
        r.progressed = progressed;
        const int64_t before = downloaded;
        CURLcode code = perform(handle.get(), record.url, r, false);
        if (code == CURLE_OK && !r.headChecked && !acceptBody(r))
            code = CURLE_WRITE_ERROR; // a head without a body, not one we asked for
        if (code == CURLE_OK && downloaded < total && downloaded == before)
            code = CURLE_PARTIAL_FILE;
        switch (classify(code, cancel))
        {
        case Outcome::ok:
            othersInARow = 0;
            break;
        case Outcome::cancelled:
            return {TransferEnd::cancelled, {}};
        case Outcome::timeout:
            othersInARow = 0;
            if (downloaded == mark)
            {
                logDebug("No progress made, closing connection");
                handle = newHandle();
                if (!handle)
                    return failed("network error");
            }
            else
                mark = downloaded;
            break;
        case Outcome::failedRequest:
        {
            record.error = AppError{"Connection lost. Retrying", "warning"};
            changed();
            bool back = false;
            for (int n = 1; n <= attempts && !back; ++n)
            {
                sleepUnlessCancelled(g_intervalMs.load(), cancel);
                if (cancel.load())
                    return {TransferEnd::cancelled, {}};
                record.error = AppError{"Connection lost. Retrying (" + std::to_string(n) + "/" + std::to_string(attempts) + ")",
                                        "warning"};
                changed();
                int64_t length = 0;
                std::string ignored;
                back = contentLength(handle.get(), record.url, cancel, length, ignored) == Outcome::ok;
            }
            if (!back)
                return failed("network error");
            record.error.reset();
            changed();
            othersInARow = 0;
            break;
        }
        case Outcome::other:
            logError("Error occured downloading " + record.url + ": "
                     + (r.refusal.empty() ? std::string(curl_easy_strerror(code)) : r.refusal));
            // A failing disk or a server that keeps refusing: paced, and
            // given up after enough attempts in a row that wrote nothing.
            othersInARow = downloaded > before ? 0 : othersInARow + 1;
            if (othersInARow >= attempts)
                return failed("network error");
            sleepUnlessCancelled(g_intervalMs.load(), cancel);
            break;
        }
    }
    if (::fsync(fd) != 0)
        return failed("Unable to write the download file");
    return {TransferEnd::completed, {}};
}
} // namespace velk::installer
