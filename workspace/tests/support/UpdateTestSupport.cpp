/*
 * Starts loopback web servers as Python child processes and makes the keys, certificates, archives
 * and feeds that update tests serve from them. A server's constructor launches the child and then
 * reads its output until a port number appears, so the object is usable on return only if ok()
 * holds. The same captured output later serves as the request log that requests() counts. The file
 * makers mostly run openssl or Python through runTool and report failure as false rather than by
 * throwing.
 */
#include "workspace/tests/support/UpdateTestSupport.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace velk::updatetest
{
namespace
{
// Port 0 lets the system pick a free port, which the script prints once it is bound. The GET line
// is printed before the file is looked up, so requests answered with 404 count too. Outside
// "plain" a body goes out in 65536-byte pieces with a pause after each: 200000 bytes take four
// pieces and about 80 ms. In "nolength" only the closing connection marks the end of the body.
const char* serverScript = R"py(
import http.server, socketserver, ssl, sys, time, os
folder, mode = sys.argv[1], sys.argv[2]
cert = sys.argv[3] if len(sys.argv) > 4 else None
key = sys.argv[4] if len(sys.argv) > 4 else None
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=folder, **k)
    def log_message(self, *a):
        pass
    def do_GET(self):
        print("GET " + self.path, flush=True)
        if mode == "plain":
            return super().do_GET()
        path = self.translate_path(self.path)
        if not os.path.isfile(path):
            self.send_error(404)
            return
        data = open(path, "rb").read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode != "nolength":
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        step = 65536
        for i in range(0, len(data), step):
            try:
                self.wfile.write(data[i:i + step])
                self.wfile.flush()
            except Exception:
                return
            time.sleep(0.02)
        self.close_connection = True
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
server = Server(("127.0.0.1", 0), Handler)
if cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
)py";
} // namespace

void writeText(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << text;
}

// The log path stands in single quotes inside the shell script, so it must not contain one itself.
void installFakeOpener(const std::filesystem::path& folder, const std::filesystem::path& log)
{
    // "$@" in quotes keeps an argument with spaces whole, so each argument gives one log line.
    writeText(folder / "xdg-open",
              "#!/bin/sh\nfor a in \"$@\"; do printf 'open %s\\n' \"$a\" >> '" + log.string() + "'; done\n");
    // A stream creates files without the execute bit, and the script could not be started as a
    // program without it.
    std::filesystem::permissions(folder / "xdg-open", std::filesystem::perms::owner_all);
}

// A missing file reads as an empty string.
std::string readText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool runTool(const std::vector<std::string>& args)
{
    return velk::uitest::run(args, nullptr, 60000) == 0;
}

Server::Server(const std::filesystem::path& folder, const std::string& mode, const std::string& cert,
               const std::string& key)
{
    // The script lies beside the served folder, not in it: "t/www" in mode "slow" gives
    // "t/serve-slow.py".
    const auto script = folder.parent_path() / ("serve-" + mode + ".py");
    writeText(script, serverScript);
    std::vector<std::string> args{"/usr/bin/python3", "-u", script.string(), folder.string(), mode};
    // The script looks for more than four arguments, its own name included, so certificate and key
    // must be passed together.
    if (!cert.empty())
    {
        args.push_back(cert);
        args.push_back(key);
        tls = true;
    }
    child = std::make_unique<velk::uitest::Child>(args);
    waitForPort();
}

std::unique_ptr<Server> Server::module(const std::filesystem::path& folder)
{
    // std::make_unique cannot reach the private default constructor.
    std::unique_ptr<Server> s(new Server());
    // The module logs requests on standard error; the shell joins it to the output.
    s->child = std::make_unique<velk::uitest::Child>(std::vector<std::string>{
        "/bin/sh", "-c", "exec /usr/bin/python3 -u -m http.server --bind 127.0.0.1 --directory '" + folder.string()
                             + "' 0 2>&1"});
    s->waitForPort();
    return s;
}

void Server::waitForPort()
{
    // Accepts the script's "port N" and the greeting of python's own module, each only at the
    // start of a line.
    const std::regex portLine(R"((?:^|\n)(?:port |Serving HTTP on 127\.0\.0\.1 port )(\d+))");
    // Looks every 50 ms for up to 10 seconds. If no port shows up, port stays 0 and ok() is false.
    for (int waited = 0; waited < 10000 && child->started(); waited += 50)
    {
        std::smatch m;
        // The match results point into this string, so it has to be a named local that outlives
        // them.
        const std::string out = child->output();
        if (std::regex_search(out, m, portLine))
        {
            port = std::stoi(m[1]);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string Server::base() const
{
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
}

int Server::requests(const std::string& path) const
{
    int n = 0;
    std::stringstream in(output());
    for (std::string line; std::getline(in, line);)
    {
        // The first form is the script's line, where the path matches as a prefix: "/a" also
        // counts "/a?x=1". The second is the module's quoted log line, where the space after the
        // path demands the whole path.
        if (line.rfind("GET " + path, 0) == 0 || line.find("\"GET " + path + " ") != std::string::npos)
            ++n;
    }
    return n;
}

SigningKey::SigningKey(const std::filesystem::path& folder, const std::string& name)
{
    privateFile = (folder / (name + ".pem")).string();
    const std::string publicFile = (folder / (name + ".pub.pem")).string();
    // The public half is derived from the private file, so the order matters, and a failed first
    // step skips the second.
    ok = runTool({"openssl", "genpkey", "-algorithm", "ed25519", "-out", privateFile})
         && runTool({"openssl", "pkey", "-in", privateFile, "-pubout", "-out", publicFile});
    publicPem = juce::String(readText(publicFile));
}

bool SigningKey::sign(const std::filesystem::path& file) const
{
    // Ed25519 signs the message itself and not a digest made beforehand, hence -rawin.
    return runTool({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", privateFile, "-in", file.string(), "-out",
                    file.string() + ".sig"});
}

bool writeZip(const std::filesystem::path& zip, const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
    // The empty third element is filled with the finished script after the loop.
    std::vector<std::string> args{"/usr/bin/python3", "-c", "", zip.string()};
    int i = 0;
    for (const auto& [name, content] : entries)
    {
        args.push_back(name);
        args.push_back(content);
        // With -c, sys.argv[0] is "-c" and [1] the zip path, so entry 0 uses 2 and 3, entry 1 uses
        // 4 and 5. Passing names and contents as arguments spares quoting them in the script.
        const std::string n = "sys.argv[" + std::to_string(2 + 2 * i) + "]";
        const std::string c = "sys.argv[" + std::to_string(3 + 2 * i) + "]";
        // A zip made on Unix keeps the file mode in the upper 16 bits of external_attr; 0120777
        // marks a symbolic link, whose target is stored as the entry's content.
        script += "if " + c + ".startswith('->'):\n"
                  "    info=zipfile.ZipInfo(" + n + ")\n"
                  "    info.create_system=3\n"
                  "    info.external_attr=(0o120777<<16)\n"
                  "    z.writestr(info," + c + "[2:])\n"
                  "else:\n"
                  "    z.writestr(" + n + "," + c + ")\n";
        ++i;
    }
    script += "z.close()\n";
    args[2] = script;
    return runTool(args);
}

bool makeCertificate(const std::filesystem::path& folder, std::string& cert, std::string& key)
{
    cert = (folder / "cert.pem").string();
    key = (folder / "cert.key").string();
    // -nodes leaves the key without a passphrase, so the server can load it unattended. Clients
    // check an IP address against the subjectAltName, not the common name.
    return runTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                    "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
}

std::string feed(const std::vector<std::pair<std::string, std::string>>& versionsAndInstallers)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UPDATES>\n";
    // Entries keep their order and go in unescaped, so the caller passes text that is already
    // valid inside an XML attribute.
    for (const auto& [version, installer] : versionsAndInstallers)
        text += "  <UPDATE version=\"" + version + "\" linux-installer=\"" + installer + "\"/>\n";
    return text + "</UPDATES>\n";
}
} // namespace velk::updatetest
