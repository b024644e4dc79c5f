#pragma once

// The three text forms in which the anchor lists exchange labels and regions
// with other programs: the anchor CSV file, the clipboard text (tab
// separated, no header) and the Kalvio marker file (XML, version 4).
//
// Positions are written with the list's time offset added and read with it
// taken off; lengths carry no offset. Anchors read back are unlocked labels
// (type 0, length 0) or region markers (type 1); a region whose end lies
// before its begin gets length 0.

#include "core/Anchor.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <set>
#include <vector>

namespace velk::captions
{
enum class ExchangeLayout
{
    marker, // position, name
    region  // begin, end, name
};

// The region layout exactly for type sets holding the region-marker type.
ExchangeLayout layoutFor(const std::set<AnchorType>& types);

struct ExchangeTimes
{
    double sampleRate = 0.0;
    int64_t offset = 0;
};

// One field of the CSV or clipboard text. A name holding the separator, a
// double quote or a line break is enclosed in double quotes with its quotes
// doubled; other names are written as they are.
juce::String quoteField(const juce::String& name, juce::juce_wchar separator);
// Splits a line at separators outside double quotes. A field that starts
// with a quote loses its enclosing quotes, and a doubled quote inside it is
// one quote; fields are not trimmed.
juce::StringArray splitFields(const juce::String& line, juce::juce_wchar separator);

// The CSV file: header ("Position,Text" or "From,To,Text", translated), one
// line per anchor in the given order, every line ending in CR LF.
juce::String writeAnchorCsv(const AnchorList& rows, ExchangeLayout layout, const ExchangeTimes& times);
// The anchors of a CSV text: the first line is skipped whatever it holds,
// and reading stops at the first empty line. Lines with too few fields are
// skipped; a time that does not parse counts as 0.
AnchorList readAnchorCsv(const juce::String& text, ExchangeLayout layout, const ExchangeTimes& times);

// The clipboard text: the same lines with tabs and without a header.
juce::String writeAnchorClipboard(const AnchorList& rows, ExchangeLayout layout, const ExchangeTimes& times);
// Only lines with exactly the layout's number of fields give anchors.
AnchorList readAnchorClipboard(const juce::String& text, ExchangeLayout layout, const ExchangeTimes& times);

// The namespace written on the Kalvio root element (the reader matches tag
// names only).
extern const char* const kalvioNamespace;

// "0xffffffff", which the anchor lists write for every marker.
juce::String plainKalvioColour(const Anchor& anchor);
// The marker file of the anchors in the given order, created at `now`; the
// colour text of each marker comes from `colour`.
juce::String writeKalvio(const AnchorList& rows, const ExchangeTimes& times, const juce::Time& now,
                         const std::function<juce::String(const Anchor&)>& colour = plainKalvioColour);
// "Tue Mar 5 14:07:09 2024" in local time (names translated).
juce::String kalvioDate(const juce::Time& time);

enum class KalvioResult
{
    ok,
    notXml,    // "The file #FILE# is not a valid XML file."
    noMarkers, // "The file #FILE# does not contain any markers."
    frames     // a position without a point: a time code in frames
};

// Reads the marker list of a Kalvio file. Markers without a position are
// skipped; a duration above 0 gives a region marker, else a label. `anchors`
// is filled only for ok.
KalvioResult readKalvio(const juce::String& text, const ExchangeTimes& times, AnchorList& anchors);
} // namespace velk::captions
