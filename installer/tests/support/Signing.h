#pragma once

// Keys, signatures and archives made at test time by outside programs:
// openssl for Ed25519, python's zipfile for archives with chosen entries.

#include "core/tests/support/ExternalTools.h"
#include "installer/tests/support/TestServer.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace velk::installer::testing
{
inline std::string shellQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline bool shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// An Ed25519 key pair in the folder.
struct SigningKey
{
    explicit SigningKey(const std::string& folder, const std::string& name = "key")
        : privateFile(folder + "/" + name + ".pem")
    {
        const auto publicFile = folder + "/" + name + ".pub";
        ok = shell("openssl genpkey -algorithm ed25519 -out " + shellQuoted(privateFile) + " 2>/dev/null")
             && shell("openssl pkey -in " + shellQuoted(privateFile) + " -pubout -out " + shellQuoted(publicFile));
        if (ok)
            publicPem = readText(publicFile);
    }
    // Writes the signature of the file to `signature` (default: file + ".sig").
    bool sign(const std::string& file, std::string signature = {}) const
    {
        if (signature.empty())
            signature = file + ".sig";
        return shell("openssl pkeyutl -sign -rawin -inkey " + shellQuoted(privateFile) + " -in " + shellQuoted(file)
                     + " -out " + shellQuoted(signature));
    }
    bool ok = false;
    std::string privateFile;
    std::string publicPem;
};

struct ZipEntrySpec
{
    std::string name;
    std::string content;
    unsigned mode = 0100644; // the Unix mode laid into the entry's attributes
};

// A zip archive written by python's zipfile with exactly these entries.
inline bool writeZip(const std::string& zip, const std::vector<ZipEntrySpec>& entries)
{
    std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n";
    for (const auto& e : entries)
    {
        std::string bytes;
        for (unsigned char c : e.content)
            bytes += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
        std::string name;
        for (unsigned char c : e.name)
            name += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
        script += "i = zipfile.ZipInfo('" + name + "')\ni.external_attr = " + std::to_string(e.mode)
                  + " << 16\ni.compress_type = zipfile.ZIP_DEFLATED\nz.writestr(i, b'" + bytes + "')\n";
    }
    script += "z.close()\n";
    const auto scriptFile = zip + ".py";
    std::ofstream(scriptFile) << script;
    const bool made = shell("/usr/bin/python3 " + shellQuoted(scriptFile) + " " + shellQuoted(zip));
    std::remove(scriptFile.c_str());
    return made;
}
} // namespace velk::installer::testing
