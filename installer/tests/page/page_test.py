#!/usr/bin/python3
"""The page's logic in headless Chromium with a stand-in bridge, driven over
WebDriver's HTTP. Serves the page folder with the stand-in put in front of
the page's script, runs each case, prints what failed and exits 1 then."""
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

PAGE = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
failures = []
CASES = {}


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, flush=True)


class Pages(SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/case/":
            answers = CASES.get(self.path.split("?", 1)[1] if "?" in self.path else "", "{}")
            with open(os.path.join(PAGE, "index.html"), encoding="utf-8") as f:
                html = f.read()
            stand_in = ('<script src="/fake-bridge.js" data-answers="%s"></script>\n<script src="/app.js">'
                        % answers.replace("&", "&amp;").replace('"', "&quot;"))
            html = html.replace('<script src="app.js">', stand_in).replace('href="', 'href="/')
            body = html.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        name = os.path.basename(path)
        folder = HERE if name == "fake-bridge.js" else PAGE
        if path.startswith("/fonts/"):
            self.send_error(404)
            return
        try:
            with open(os.path.join(folder, name), "rb") as f:
                body = f.read()
        except OSError:
            self.send_error(404)
            return
        self.send_response(200)
        kind = {"js": "text/javascript", "css": "text/css", "svg": "image/svg+xml"}.get(name.rsplit(".", 1)[-1], "text/html")
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(method, url, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=60) as reply:
            return json.loads(reply.read())["value"]
    except urllib.error.HTTPError as error:
        raise RuntimeError("WebDriver %s %s: %s" % (method, url, error.read()[:600])) from None


def main():
    driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    chromium = shutil.which("chromium") or "/usr/bin/chromium"
    if not os.path.exists(driver_path) or not os.path.exists(chromium):
        print("chromium and chromium-driver are not installed")
        return 1
    pages = ThreadingHTTPServer(("127.0.0.1", 0), Pages)
    threading.Thread(target=pages.serve_forever, daemon=True).start()
    site = "http://127.0.0.1:%d" % pages.server_address[1]
    port = free_port()
    driver = subprocess.Popen([driver_path, "--port=%d" % port], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = "http://127.0.0.1:%d" % port
    try:
        for _ in range(100):
            try:
                request("GET", base + "/status")
                break
            except OSError:
                time.sleep(0.1)
        session = request("POST", base + "/session", {"capabilities": {"alwaysMatch": {
            "goog:chromeOptions": {"binary": chromium,
                                   "args": ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1024,768"]}}}})
        sid = session["sessionId"]
        run_cases(base + "/session/" + sid, site)
        request("DELETE", base + "/session/" + sid)
    finally:
        driver.terminate()
        driver.wait()
        pages.shutdown()
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


def run_cases(session, site):
    def js(script, *args):
        return request("POST", session + "/execute/sync", {"script": script, "args": list(args)})

    def open_case(answers):
        name = str(len(CASES))
        CASES[name] = json.dumps(answers)
        request("POST", session + "/url", {"url": site + "/case/?" + name})
        time.sleep(0.3)

    def wait(script, what, limit=5.0):
        end = time.time() + limit
        while time.time() < end:
            if js(script):
                return True
            time.sleep(0.05)
        check(False, what)
        return False

    shots = os.path.join(os.getcwd(), "screenshots")
    os.makedirs(shots, exist_ok=True)

    def shoot(name):
        png = base64.b64decode(request("GET", session + "/screenshot"))
        with open(os.path.join(shots, "page-" + name + ".png"), "wb") as f:
            f.write(png)

    def calls(method):
        return [c for c in js("return window.fakeCalls") if c["method"] == method]

    def record(pid, category, os_name, status="", url=None, is_model=False, name=None):
        ident = name or "%s-%s-%s" % (pid, category, os_name)
        return {"name": ident, "productDescription": "d", "productUrl": "https://site/products/" + ident,
                "productId": pid, "manualUrl": "", "description": "Installer", "version": "1.0.0", "os": os_name,
                "category": category, "url": url or "https://dl/" + ident, "icon": "", "id": ident,
                "isAiModel": is_model,
                "downloadFile": {"installerId": ident, "error": None, "status": status, "progress": 37,
                                 "filePath": "", "queuedAt": 0, "isAiModel": is_model, "name": "", "Url": ""}}

    models = [record(0, "", "", name="ggml-tiny.bin", is_model=True), record(0, "", "", name="ggml-base.bin", is_model=True)]
    downloads = [record(1, "Applications", "Win64"), record(2, "Plug-ins", "MacOS"),
                 record(3, "Plug-ins", "Win32", status="running"), record(4, "Applications", "MacOS")]
    init = {"files": {"purchased": None, "downloads": downloads, "aiModels": models}, "os": "linux",
            "showOsFilter": False, "adData": None}
    rows = "[...document.querySelectorAll('#%s .row')]"

    # Filters, the hidden system filter and the model list.
    open_case({"Init": init, "GetUserdata": {"error": "no token"}, "UpdateAvailable": {"error": "not built"}})
    wait("return document.querySelectorAll('#downloads .row').length === 4", "all four downloads are listed")
    check(js("return document.getElementById('os-filter') === null"), "OS: is hidden when showOsFilter is false")
    check(js("return document.getElementById('my-products') === null"), "no My Products without purchases")
    check(js("return document.getElementById('ai-models') === null"), "Ai Models stays hidden without a status")
    buy = js("return " + rows % "downloads" + ".map(r => [...r.querySelectorAll('button')].some(b => b.textContent === 'Buy Now'))")
    check(buy == [True, True, False, True], "Buy Now on every row that is not running: %s" % buy)
    js("const s = document.getElementById('type-filter'); s.value = 'Plug-ins'; s.dispatchEvent(new Event('change'));")
    shown = js("return " + rows % "downloads" + ".map(r => r.dataset.url)")
    check(shown == ["https://dl/2-Plug-ins-MacOS", "https://dl/3-Plug-ins-Win32"], "Plugins keeps Plug-ins rows: %s" % shown)
    js("window.fakeEmit('fileChanged', {installerId: 'ggml-tiny.bin', status: 'queued', error: null, progress: 0})")
    wait("return document.querySelectorAll('#ai-models .row').length === 1", "a queued model is listed under Ai Models")
    check(js("return document.querySelector('#ai-models h2').textContent") == "Ai Models", "the model list's headline")
    check(js("return document.querySelector('#ai-models .status').textContent") == "Queued", "the model's status")
    # The advertising box shows markup as text.
    js("window.fakeEmit('adBanner', {imageUrl: 'https://a/i.png', textBlock: '<b>bold</b><img src=x>', "
       "buttonText: 'Go <i>now</i>', buttonUrl: 'https://a/go'})")
    wait("return document.getElementById('adbox') !== null", "the box is shown on adBanner")
    check(js("return document.querySelector('#adbox .text').textContent") == "<b>bold</b><img src=x>", "the text block as text")
    check(js("return document.querySelectorAll('#adbox b, #adbox img, #adbox i').length") == 0, "no markup in the box")
    check(js("return document.getElementById('ad-button').textContent") == "Go <i>now</i>", "the button's text as text")
    check(len(calls("AdBanner")) == 1, "the box asks for its banner once when it has none")
    check("https://a/i.png" in js("return document.getElementById('adbox').style.backgroundImage"),
          "the banner's picture is the box's background")
    shoot("filters-models-ad")

    # The system filter, shown.
    shown_init = dict(init, showOsFilter=True)
    open_case({"Init": shown_init, "GetUserdata": {"error": "no token"}})
    wait("return document.getElementById('os-filter') !== null", "OS: is shown when showOsFilter is true")
    check(js("return document.getElementById('os-filter-label').firstChild.textContent") == "OS:", "the label OS:")

    # A row's menu reaches over the next row, and is drawn whole above it.
    js("document.querySelector('#downloads .row .menu-toggle').click()")
    wait("return document.querySelector('#downloads .menu') !== null", "the row's menu opens")
    check(js("const m = document.querySelector('#downloads .menu');"
             "return m.getBoundingClientRect().bottom > m.closest('.row').getBoundingClientRect().bottom"),
          "the menu reaches below its row")
    on_top = js("return [...document.querySelectorAll('#downloads .menu a')].map(a => {"
                " const r = a.getBoundingClientRect();"
                " return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === a; })")
    check(on_top and all(on_top), "every entry of the open menu is on top: %s" % on_top)
    js("document.querySelector('header h1').click()")
    wait("return document.querySelector('#downloads .menu') === null", "a click outside the menu closes it")

    # The log-in form's checks; nothing is sent while a field is wrong.
    open_case({"Init": init, "GetUserdata": {"error": "no token"}, "Login": {"error": "Invalid identifier or password"}})
    js("document.getElementById('login-link').click()")
    wait("return document.getElementById('login-button') !== null", "Login opens the form")
    for email, password, email_error, password_error in [
            ("", "", "Email is required", "Password is required"),
            ("a@b", "x", "Email isn't valid", ""), ("ab.c", "x", "Email isn't valid", ""),
            ("a b@c.d", "", "Email isn't valid", "Password is required"), ("a@b.c", "", "", "Password is required")]:
        js("const e = document.getElementById('email'); e.value = arguments[0]; e.dispatchEvent(new Event('input'));"
           "const p = document.getElementById('password'); p.value = arguments[1]; p.dispatchEvent(new Event('input'));"
           "document.getElementById('login-button').click();", email, password)
        time.sleep(0.05)
        got = js("return [document.getElementById('email-error').textContent, document.getElementById('password-error').textContent]")
        check(got == [email_error, password_error], "form errors for %r/%r: %s" % (email, password, got))
        if not email and not password:
            shoot("login-empty")
    check(not any(c["method"] == "Login" for c in js("return window.fakeCalls")), "no Login sent for a wrong field")
    js("const e = document.getElementById('email'); e.value = 'mira@example.org'; e.dispatchEvent(new Event('input'));"
       "const p = document.getElementById('password'); p.value = 'pw'; p.dispatchEvent(new Event('input'));"
       "document.getElementById('login-button').click();")
    wait("return document.getElementById('login-error').textContent === 'Invalid identifier or password'",
         "a refused log-in shows the service's message")
    shoot("login-refused")

    # A log-in from the form: the header greets the user and the main page
    # lists the purchases; Logout loads the lists again.
    user = {"username": "mira", "email": "mira@example.org", "name": "Mira",
            "billingAddress": {"firstName": "Mira", "lastName": "Holt", "company": "Holt <Sound>"}}
    purchased = [record(7, "Plug-ins", "Win64"), record(8, "Applications", "Win64")]
    logged_init = dict(init, files={"purchased": purchased, "downloads": downloads, "aiModels": models})
    open_case({"Init": init, "GetUserdata": {"error": "no token"}, "Login": user})
    js("document.getElementById('login-link').click()")
    wait("return document.getElementById('login-button') !== null", "Login opens the form again")
    shoot("login-form")
    window_answers = "window.fakeAnswers.Init = arguments[0];"
    js(window_answers, logged_init)
    js("const e = document.getElementById('email'); e.value = 'mira@example.org'; e.dispatchEvent(new Event('input'));"
       "const p = document.getElementById('password'); p.value = 's3cret'; p.dispatchEvent(new Event('input'));"
       "document.getElementById('login-button').click();")
    wait("return document.getElementById('hello') !== null", "a log-in greets the user")
    check(js("return document.getElementById('hello').textContent") == "Hello mira", "the greeting names the user")
    check(calls("Login")[-1]["args"] == ["mira@example.org", "s3cret"], "Login sends e-mail and password")
    wait("return document.querySelectorAll('#my-products .row').length === 2", "My Products lists the purchases")
    check(js("return document.querySelector('#my-products h2').textContent") == "My Products", "the purchases' headline")
    check(js("return document.getElementById('login-button') === null"), "the form gives way to the main page")
    owned_buy = js("return [...document.querySelectorAll('#my-products button')].some(b => b.textContent === 'Buy Now')")
    check(not owned_buy, "no Buy Now on owned rows")
    js("const s = document.getElementById('type-filter'); s.value = 'Plug-ins'; s.dispatchEvent(new Event('change'));")
    shown = js("return " + rows % "my-products" + ".map(r => r.dataset.url)")
    check(shown == ["https://dl/7-Plug-ins-Win64"], "the type filter applies to My Products: %s" % shown)
    shoot("logged-in")
    inits = len(calls("Init"))
    js(window_answers, init)
    js("document.getElementById('logout').click()")
    wait("return document.getElementById('login-link') !== null", "Logout shows Login again")
    wait("return window.fakeCalls.filter(c => c.method === 'Init').length === %d" % (inits + 1),
         "Logout loads the lists again")
    check(len(calls("Logout")) == 1, "Logout is called")
    wait("return document.getElementById('my-products') === null", "no My Products after Logout")

    # A user known at start is greeted without the form.
    open_case({"Init": logged_init, "GetUserdata": user})
    wait("return document.getElementById('hello') !== null && document.getElementById('hello').textContent === 'Hello mira'",
         "a stored log-in greets the user at start")

    # The form's links and Cancel.
    open_case({"Init": init, "GetUserdata": {"error": "no token"}})
    js("document.getElementById('login-link').click()")
    wait("return document.getElementById('login-button') !== null", "the form opens")
    for label, path in [("Don't have an account?", "/auth/register"), ("Forgot Password?", "/auth/forgotten-password")]:
        js("[...document.querySelectorAll('.login .links a')].find(a => a.textContent === arguments[0]).click()", label)
        wait("return window.fakeCalls.some(c => c.method === 'BrowserNavigateTo' && c.args[0] === arguments[0])"
             .replace("arguments[0]", json.dumps(path)), label + " opens " + path)
    inits = len(calls("Init"))
    js("[...document.querySelectorAll('.login button')].find(b => b.textContent === 'Cancel').click()")
    wait("return document.getElementById('login-button') === null && document.getElementById('downloads') !== null",
         "Cancel goes back to the main page")
    wait("return window.fakeCalls.filter(c => c.method === 'Init').length === %d" % (inits + 1),
         "the main page loads again")
    js("[...document.querySelectorAll('#downloads .row')][0].querySelector('.menu-toggle').click()")
    wait("return document.querySelector('#downloads .menu') !== null", "the menu opens")
    js("[...document.querySelectorAll('#downloads .menu a')].find(a => a.textContent === 'More Information').click()")
    js("[...document.querySelectorAll('#downloads .row')][1].querySelectorAll('button')"
       ".forEach(b => { if (b.textContent === 'Buy Now') b.click(); })")
    opened_addresses = [c["args"][0] for c in calls("BrowserOpenURL")]
    check(opened_addresses == ["https://site/products/1-Applications-Win64", "https://site/products/2-Plug-ins-MacOS"],
          "More Information and Buy Now open the product pages: %s" % opened_addresses)

    # The system filter follows the system Init names, also while it is hidden.
    for os_name, kept in [("darwin", ["https://dl/2-Plug-ins-MacOS", "https://dl/4-Applications-MacOS"]),
                          ("windows", ["https://dl/1-Applications-Win64"]),
                          ("linux", [d["url"] for d in downloads])]:
        open_case({"Init": dict(init, os=os_name), "GetUserdata": {"error": "no token"}})
        wait("return document.querySelectorAll('#downloads .row').length === %d" % len(kept), "rows for " + os_name)
        shown = js("return " + rows % "downloads" + ".map(r => r.dataset.url)")
        check(shown == kept, "the system filter of %s keeps %s: %s" % (os_name, kept, shown))
        check(js("return document.getElementById('os-filter') === null"), "OS: stays hidden for " + os_name)

    # The update banner through its states.
    for error, message in [("apply_error", "Update failed. Please try again."),
                           ("rollback_error", "Update failed. You may need to reinstall the app."),
                           ("network down", "An error occurred. Please try again.")]:
        open_case({"Init": init, "GetUserdata": {"error": "no token"}, "UpdateAvailable": True, "UpdateRunning": False,
                   "UpdateApp": "hold"})
        wait("return document.querySelector('#update .message') !== null", "the banner shows")
        if error == "apply_error":
            shoot("update-available")
        check(js("return document.querySelector('#update .message').textContent") == "There's an update available",
              "the banner's offer")
        js("document.getElementById('update-button').click()")
        wait("return document.querySelector('#update .message').textContent === 'Updating...'", "Updating...")
        check(js("return document.getElementById('update-button') === null"), "no buttons while updating")
        js("window.fakeEmit('updateProgress', 37)")
        wait("return document.querySelector('#update .message').textContent === 'Downloading... 37%'", "Downloading... 37%")
        if error == "apply_error":
            shoot("update-downloading")
        js("window.fakeRelease('UpdateApp', {ok: false, error: arguments[0]})", error)
        wait("return document.querySelector('#update .message').textContent === arguments[0]".replace("arguments[0]", json.dumps(message)),
             "the failure text for " + error)
        check(js("return document.getElementById('update-button').textContent") == "Retry", "Retry after " + error)
        shoot("update-" + error.replace(" ", "-"))
    js("document.getElementById('dismiss').click()")
    check(js("return document.getElementById('update') === null"), "Dismiss hides the banner")
    open_case({"Init": init, "GetUserdata": {"error": "no token"}, "UpdateAvailable": True, "UpdateRunning": True,
               "UpdateApp": "hold"})
    wait("return window.fakeCalls.some(c => c.method === 'UpdateApp')", "with UpdateRunning the update starts at once")

    # The service's texts in a row stay text, also inside attributes.
    hostile = record(9, "Plug-ins", "Win64", status="error", url='https://dl/x" onmouseover="alert(1)')
    hostile.update(name="<b>Bold</b>", description='<img src=x onerror="alert(1)">', productDescription="a & b < c",
                   version="<script>alert(1)</script>", icon="javascript:alert(1)")
    hostile["downloadFile"]["error"] = {"message": "<i>disk</i> full", "severity": '"><b>x</b>'}
    open_case({"Init": dict(init, files={"purchased": [], "downloads": [hostile], "aiModels": []}),
               "GetUserdata": {"error": "no token"}})
    wait("return document.querySelectorAll('#downloads .row').length === 1", "the hostile row is drawn")
    got = js("const r = document.querySelector('#downloads .row');"
             "return [r.querySelector('.name').textContent, [...r.querySelectorAll('.details')].map(d => d.textContent),"
             " r.querySelector('.version').textContent, r.querySelector('.status .error').textContent,"
             " r.querySelector('.status .error').dataset.severity, r.dataset.url, r.querySelector('img').alt,"
             " r.querySelector('img').getAttribute('src'), r.querySelectorAll('b, i, script, img').length,"
             " r.getAttributeNames().filter(n => n.startsWith('on')).length]")
    check(got == ["<b>Bold</b>", ['<img src=x onerror="alert(1)">', "a & b < c"], "<script>alert(1)</script>",
                  "<i>disk</i> full", '"><b>x</b>', 'https://dl/x" onmouseover="alert(1)', '<img src=x onerror="alert(1)">',
                  "icon.svg", 1, 0],
          "row texts are shown as text: %s" % got)
    check(js("return document.querySelector('#downloads .row .status').firstChild.textContent") == "Error",
          "the error row's status")

    # Drawing 300 rows, by the page's own marks.
    big = [record(i, "Plug-ins" if i % 2 else "Applications", "Win64") for i in range(300)]
    open_case({"Init": dict(init, files={"purchased": [], "downloads": big, "aiModels": models}),
               "GetUserdata": {"error": "no token"}})
    wait("return document.querySelectorAll('#downloads .row').length === 300", "300 rows drawn")
    shoot("three-hundred-rows")
    took = js("return window.velkLastRender")
    # A figure for the benchmark notes, not a check: the time depends on the machine's load.
    print("300 rows drawn in %.1f ms (headless Chromium, page's own marks)" % took)


if __name__ == "__main__":
    sys.exit(main())
