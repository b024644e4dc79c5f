#!/usr/bin/python3
"""Walks an object container file from its byte rules alone and prints one
line per object: the path of enclosing list UUIDs, then the object's UUID
(a list as "list:<uuid>") and its payload size. Payloads that are themselves
containers (they begin with "UBRF") are walked as well, below a "+" path
element. Exits 1 on any size, count or nesting that breaks the rules."""
import struct
import sys
import uuid

LIST = uuid.UUID("3cd5023f-e5d9-4576-901f-9211e77f7273")


def fail(message):
    print("bad container: " + message, file=sys.stderr)
    sys.exit(1)


def walk(data, start, end, path, out):
    """The objects in data[start:end]; returns how many there were."""
    at, count = start, 0
    while at < end:
        if end - at < 24:
            fail("truncated object header at %d" % at)
        oid = uuid.UUID(bytes_le=data[at:at + 16])
        (size,) = struct.unpack_from("<q", data, at + 16)
        body = at + 24
        if size < 0 or body + size > end:
            fail("object at %d runs past its scope" % at)
        if oid == LIST:
            if size < 20:
                fail("list at %d too small" % at)
            lid = uuid.UUID(bytes_le=data[body:body + 16])
            (items,) = struct.unpack_from("<i", data, body + 16)
            out.append("%s list:%s %d" % (path, lid, size))
            found = walk(data, body + 20, body + size, path + "/" + str(lid), out)
            if found != items:
                fail("list %s at %d announces %d items, holds %d" % (lid, at, items, found))
        else:
            out.append("%s %s %d" % (path, oid, size))
            if size >= 4 and data[body:body + 4] == b"UBRF":
                walk(data, body + 4, body + size, path + "/+" + str(oid), out)
        at = body + size
        count += 1
    return count


def main():
    data = open(sys.argv[1], "rb").read()
    if data[:4] != b"UBRF":
        fail("no header")
    out = []
    if walk(data, 4, len(data), "", out) != 1:
        fail("not exactly one top-level object")
    print("\n".join(out))


main()
