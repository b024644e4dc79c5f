#!/usr/bin/env python3
"""Writes the hand-made hostile inputs kept as fuzz regressions: long runs of
references in XML, crash-recovery records with overflowing lengths, too many
channels or managers, deeply nested Turtle and oversized shortcut files.
Run from the source root; the files are written in place."""
import os
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write(folder, stem, name, data):
    path = os.path.join(ROOT, folder, "fuzz", "regressions", stem, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data if isinstance(data, bytes) else data.encode())


# XML: an attribute of 150,000 references, the run JUCE's parser copies once
# per reference; the whole document is read before any reader looks at it.
REFERENCES = "&lt;" * 150000
XML_READERS = {
    ("Applications/Tessiva", "panel_state"): '<UISETTINGS><a Id="4096" Value="%s"/></UISETTINGS>',
    ("Applications/Tessiva", "settings_file"): '<PROPERTIES><VALUE name="x" val="%s"/></PROPERTIES>',
    ("Applications/Tessiva", "shell_files"): '<WORKSPACE><DOCUMENT path="%s"/></WORKSPACE>',
    ("Applications/Tessiva", "shortcut_files"): '<CUSTOMSHORTCUTS><KEYMAPPINGS><MAPPING commandId="1" key="%s"/></KEYMAPPINGS></CUSTOMSHORTCUTS>',
    ("engine", "audio_setup"): '<DEVICESETUP deviceType="%s"/>',
    ("meters", "viewer_settings"): '<SPECTROGRAM><PROPERTY ID="1" Value="%s"/></SPECTROGRAM>',
    ("overlays", "view_settings"): '<VIEW><PROPERTY name="a" value="%s"/></VIEW>',
    ("ui", "presets"): '<PRESET name="%s"/>',
    ("waveeditor", "selection_file"): '<SELECTION><RANGE start="%s"/></SELECTION>',
    ("workspace", "layout_reader"): '<MAIN><CONTENT NAME="%s"/></MAIN>',
    ("workspace", "update_feed"): '<feed><entry version="%s"/></feed>',
}
for (folder, stem), form in XML_READERS.items():
    write(folder, stem, "long-reference-run.xml", form % REFERENCES)

# 40,000 distinct attribute names, one per element, which JUCE pools in a
# sorted list one insertion at a time.
NAMES = "".join('<e n%d=""/>' % i for i in range(40000, 0, -1))
write("Applications/Tessiva", "panel_state", "many-attribute-names.xml", "<UISETTINGS>%s</UISETTINGS>" % NAMES)

# The property map's reader takes 64 KB at most: a run that fills it, and bytes
# that each become U+FFFD, written as a reference when the value goes out.
write("core", "properties_xml", "long-reference-run.xml", '<S><PROPERTY ID="8" VALUE="%s"/></S>' % ("&amp;" * 13100))
write("core", "properties_xml", "binary-value.bin", b"\xff" * 65536)


# Crash-recovery records: rate, channels, speakers, the clip's own manager
# block, the channel lists, then the properties and an empty anchor container.
def manager_block(uid, audio=b"", envelope=b""):
    return uid + struct.pack("<i", len(audio)) + audio + struct.pack("<i", len(envelope)) + envelope + struct.pack("<qq", 0, 0)


OWN = manager_block(bytes(range(16)))
OBJECT_LIST = bytes([0x3F, 0x02, 0xD5, 0x3C, 0xD9, 0xE5, 0x76, 0x45, 0x90, 0x1F, 0x92, 0x11, 0xE7, 0x7F, 0x72, 0x73])
ANCHOR_LIST = bytes([0xcf, 0x32, 0x77, 0xe1, 0xc6, 0xbe, 0xd5, 0x4e, 0x8b, 0x37, 0x4a, 0x1b, 0xfe, 0x74, 0x7d, 0xd8])
TAIL = (struct.pack("<I", 0) * 12 + struct.pack("<HiififiiI", 5, 4, 4, 120.0, 69, 0.0, 0, 0, 0)
        + b"UBRF" + OBJECT_LIST + struct.pack("<q", 20) + ANCHOR_LIST + struct.pack("<i", 0))


def record(channels, lists):
    head = struct.pack("<dH", 48000.0, channels) + struct.pack("<H", 0) * channels + OWN
    return head + b"".join(lists) + TAIL


def silence(lengths):
    return struct.pack("<I", len(lengths)) + b"".join(struct.pack("<qqHH", 0, n, 0, 1) for n in lengths)


MAX = 2**63 - 1
write("document", "recovery_record", "length-sum-overflow.bin", record(1, [silence([MAX, MAX, 2])]))
write("document", "recovery_record", "thirty-thousand-channels.bin", record(30000, [silence([1])] * 30000))


def managers(count, paths):
    segments = []
    for m in range(count):
        uid = b"\x42" + struct.pack("<H", m) + b"\x00" * 13
        audio, envelope = paths(m)
        segments.append(struct.pack("<qqHH", 0, 10, 0, 0) + uid + manager_block(uid, audio, envelope)
                        + struct.pack("<Hqqqq", 3, 0, 0, 0, 0))
    return record(1, [struct.pack("<I", count) + b"".join(segments)])


# Files that are gone, and files that are there on every machine.
write("document", "recovery_record", "five-thousand-lost-managers.bin",
      managers(5000, lambda m: (b"/nonexistent/%d.audio" % m, b"/nonexistent/%d.envelope" % m)))
write("document", "recovery_record", "five-thousand-managers.bin", managers(5000, lambda m: (b"/", b"/tmp")))

# Turtle: 20,000 nested blank nodes, then as many nested lists.
PREFIXES = "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
write("engine/ui", "lv2_preset", "nested-blank-nodes.ttl",
      PREFIXES + "<urn:p> a pset:Preset ; lv2:appliesTo <urn:x> ; <urn:v> " + "[ <urn:y> " * 20000 + "1" + " ]" * 20000 + " .\n")
write("engine/ui", "lv2_preset", "nested-lists.ttl", PREFIXES + "<urn:p> <urn:v> " + "(" * 20000 + ")" * 20000 + " .\n")

# Shortcut files: 40,000 mappings, each key text parsed on its own.
write("Applications/Tessiva", "shortcut_files", "many-mappings.xml",
      "<C><KEYMAPPINGS>" + '<M key="x"/>' * 40000 + "</KEYMAPPINGS></C>")
