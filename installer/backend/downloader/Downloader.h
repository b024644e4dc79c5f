#pragma once

// Moves one download's content into its partial file in short ranged
// requests, continuing from the file's size, telling time-outs from a lost
// connection, and appending only what the server sent for that offset.

#include "installer/backend/model/Records.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velk::installer
{
// What the downloader reads from a response head.
struct ResponseHead
{
    long status = 0;
    std::optional<int64_t> contentLength;
    // "Content-Range: bytes first-last/total" ("*" total: nothing).
    std::optional<int64_t> rangeFirst, rangeLast, rangeTotal;
};

// The head's status line and header lines; nothing, with the reason, for a
// head that is not HTTP or holds an impossible or overflowing number.
std::optional<ResponseHead> parseResponseHead(std::string_view text, std::string& error);

struct DownloadTimings
{
    long requestMs = 5000;      // each whole request
    long checkIntervalMs = 1000; // between connection checks, and other errors
    int attempts = 30;           // connection checks, and other errors in a row
};
DownloadTimings downloadTimings();
void setDownloadTimings(DownloadTimings timings); // tests shorten them

// How a transfer ended.
enum class TransferEnd
{
    completed, // the partial file holds the whole content
    cancelled, // paused or cancelled
    failed,    // `message` says why ("network error", ...)
};

struct TransferResult
{
    TransferEnd end = TransferEnd::failed;
    std::string message;
};

// Opens a partial file for appending, made with mode 0600 when absent and
// never through a link; -1 when it cannot be opened as a regular file.
int openPartial(const std::string& path);

// Runs one transfer into the open partial file, which it closes, for the
// record's address, continuing from the file's size. Progress and connection
// messages go to `changed` with the record; the cancel flag is read between
// and during requests.
using RecordChanged = std::function<void(const DownloadFile& record)>;
TransferResult runTransfer(DownloadFile record, int partial, const RecordChanged& changed,
                           const std::atomic<bool>& cancel);
} // namespace velk::installer
