#pragma once

// Reads an object container (see UBFWriter.h). The reader searches the
// objects of its current scope by UUID, steps over everything else and moves
// into and out of lists.
//
// Corrupt input is contained: an object whose size is negative or whose end
// lies beyond its enclosing scope ends the search as if nothing more were
// there, so every search moves forward and stays inside its scope. List
// counts are bounded by what the list's payload can hold.

#include "core/files/UBFWriter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velk::files
{

class UbfReader
{
public:
    // Reads the 4-byte header. Without "UBRF" the reader's scope is empty and
    // every search finds nothing.
    explicit UbfReader(std::shared_ptr<InputStream> stream);

    bool hasValidHeader() const { return m_validHeader; }

    // Finds the next object with this UUID in the current scope, from the
    // scope start when fromStart is set, else from the cursor. Returns its
    // payload size and leaves the stream at the payload; 0 when none is found
    // (an empty payload counts as none).
    long long seekToObject(const velk::UUID& id, bool fromStart);
    // Moves past the object the last successful seekToObject found.
    void skipObject();

    // Finds a list with this UUID (as seekToObject) and moves into its
    // members. Returns its item count; 0 when none is found. Every call is
    // balanced by one exitObjectList, found or not.
    int enterObjectList(const velk::UUID& listId, bool fromStart);
    // Back to the enclosing scope, with the cursor after the list (or at the
    // scope's end when the list was not found).
    void exitObjectList();

    // Reads one property object into the map as a value of type T (strings,
    // long long, float), listeners told. False when the object is not there.
    template <typename T>
    bool readProperty(velk::PropertyContainer* properties, int id, const velk::UUID& uuid);

    // Reads the listed property objects into the values the map already
    // holds (in place, keeping their types, without notification). Ids the
    // map does not hold and objects that are not there are skipped.
    void readProperties(velk::PropertyContainer* properties, const ubf::PropertyIds& ids);

    // A window over the payload of the object the last successful
    // seekToObject found (size as it returned).
    std::shared_ptr<InputStream> openPayload(long long size) const;

    const std::shared_ptr<InputStream>& getStream() const { return m_stream; }

    // True once a search met bytes that are not a well-formed object (a
    // truncated header, a negative size, a size past the enclosing scope, a
    // list too small for its own header), as opposed to reaching the clean
    // end of a scope.
    bool isCorrupt() const { return m_corrupt; }

    // The current scope and cursor (absolute stream positions).
    long long getScopeStart() const { return m_scopeStart; }
    long long getScopeEnd() const { return m_scopeStart + m_scopeLength; }
    long long getCursor() const { return m_cursor; }
    int getScopeDepth() const { return int(m_savedScopes.size()); }

private:
    struct Scope
    {
        long long start, length, cursor;
    };

    // The UUID and size of the object at `position`, when its whole extent
    // lies inside the current scope.
    bool readObjectHeader(long long position, velk::UUID& id, long long& size);
    bool readPayload(long long size, std::vector<uint8_t>& bytes);
    void rewindToScopeStart();

    std::shared_ptr<InputStream> m_stream;
    bool m_validHeader = false;
    bool m_corrupt = false;
    long long m_scopeStart = 0;
    long long m_scopeLength = 0;
    long long m_cursor = 0;
    std::vector<Scope> m_savedScopes;
};

extern template bool UbfReader::readProperty<std::string>(velk::PropertyContainer*, int, const velk::UUID&);
extern template bool UbfReader::readProperty<long long>(velk::PropertyContainer*, int, const velk::UUID&);
extern template bool UbfReader::readProperty<float>(velk::PropertyContainer*, int, const velk::UUID&);

} // namespace velk::files
