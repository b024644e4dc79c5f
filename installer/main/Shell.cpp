/*
 * Shows the built-in page in a WebKit view inside a GTK window and connects it to the backend.
 * Page calls arrive in onMessage on the main thread, are worked off on a thread each, and their
 * replies return through runInPage, which backend events use too. One static Window is shared by
 * these callbacks and threads. serveScheme answers requests under the page's own scheme from byte
 * arrays in the program, and onPolicy keeps the view from leaving that page.
 */
#include "installer/main/Shell.h"

#include "installer/backend/gateway/Log.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <thread>

namespace velk::installer
{
namespace page
{
// The arrays are declared without a length, so each needs its _size constant beside it. The extern
// matters: a const at namespace scope would otherwise be local to its own source file.
extern const unsigned char indexHtml[], appJs[], styleCss[], logoSvg[], iconSvg[];
extern const unsigned char rajdhani400[], rajdhani500[], rajdhani600[], rajdhani700[];
extern const std::size_t indexHtml_size, appJs_size, styleCss_size, logoSvg_size, iconSvg_size;
extern const std::size_t rajdhani400_size, rajdhani500_size, rajdhani600_size, rajdhani700_size;
} // namespace page

namespace
{
constexpr const char* scheme = "velk-im";
constexpr const char* pagePrefix = "velk-im://app/";

// The view pointer is set and cleared on the main thread, and null there means that the page is
// gone.
struct Window
{
    std::shared_ptr<Backend> backend;
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;
};

// Runs a script in the page on the GTK main thread.
void runInPage(Window* w, std::string script)
{
    // On the heap, because the idle callback runs after this function has returned; the callback
    // frees both the text and the pair.
    auto* text = new std::string(std::move(script));
    auto* target = w;
    // May be called from any thread, whereas WebKit's own calls belong on the main one.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* pair = static_cast<std::pair<Window*, std::string*>*>(data);
            if (pair->first->view != nullptr)
                webkit_web_view_evaluate_javascript(pair->first->view, pair->second->c_str(),
                                                    gssize(pair->second->size()), nullptr, nullptr, nullptr, nullptr,
                                                    nullptr);
            delete pair->second;
            delete pair;
            // Makes the callback run once; staying installed, it would use the freed pair again.
            return G_SOURCE_REMOVE;
        },
        new std::pair<Window*, std::string*>(target, text), nullptr);
}

void serveScheme(WebKitURISchemeRequest* request, gpointer)
{
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string path;
    if (uri.rfind(pagePrefix, 0) == 0)
        path.append("/").append(uri, std::string(pagePrefix).size());
    if (const auto query = path.find_first_of("?#"); query != std::string::npos)
        path.erase(query);
    std::string_view content;
    std::string mime;
    if (!pageFile(path, content, mime))
    {
        GError* error = g_error_new_literal(g_quark_from_static_string("velk-im"), 404, "Not in the page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // Reads straight from the program's static bytes, hence no copy and no free function. The
    // request holds its own reference to the stream, so ours is released below.
    GInputStream* stream = g_memory_input_stream_new_from_data(content.data(), gssize(content.size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, gint64(content.size()), mime.c_str());
    g_object_unref(stream);
}

// Page calls: the shell's own services, else the backend's operations.
void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* w = static_cast<Window*>(data);
    // The view's current address decides whether a call is taken at all; a view without an address
    // is refused as well.
    const char* current = webkit_web_view_get_uri(w->view);
    if (current == nullptr || !isPageAddress(current))
    {
        logError(std::string("A call from ") + (current != nullptr ? current : "an unknown page") + " was refused");
        return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value))
        return;
    // The returned text is ours to free. It is copied into a std::string so that the thread below
    // needs nothing from the JavaScript engine.
    char* chars = jsc_value_to_string(value);
    std::string text(chars != nullptr ? chars : "");
    g_free(chars);
    // A slow operation would otherwise freeze the window. The thread holds its own reference to
    // the backend, because runShell drops the one in Window when the window closes. Calls may
    // finish out of order.
    std::thread([w, backend = w->backend, text = std::move(text)] {
        BridgeReply reply;
        // When decoding is refused, reply already carries the failure and is still sent to the
        // page.
        if (const auto call = decodeCall(text, reply))
        {
            // Set only for exactly one text: ["a"] gives a pointer, while [], [5] and ["a", "b"]
            // give null and so the "takes one text" error.
            const Json* argument = call->args.size() == 1 && call->args[0].is_string() ? &call->args[0] : nullptr;
            if (call->method == "LogDebug" || call->method == "BrowserOpenURL")
            {
                reply.id = call->id;
                reply.ok = argument != nullptr;
                if (argument == nullptr)
                    reply.error = call->method + " takes one text.";
                else if (call->method == "LogDebug")
                    logDebug(argument->get<std::string>());
                else if (isWebAddress(argument->get<std::string>()))
                    backend->openAddress(argument->get<std::string>());
                else
                {
                    reply.ok = false;
                    reply.error = "Only http and https addresses are opened.";
                }
            }
            else
                reply = backend->call(*call);
        }
        // The encoded reply stands in the script as an expression, so it has to be valid
        // JavaScript.
        runInPage(w, "window.velkBridge.reply(" + encodeReply(reply) + ");");
    }).detach();
}

// Only the laid-in page is shown; any other address goes to the browser.
gboolean onPolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    // FALSE leaves the other decisions, such as those about responses, to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* w = static_cast<Window*>(data);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri != nullptr ? uri : "";
    // Only navigation within this view may show the page; a new window is refused even for the
    // page's own address.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && address.rfind(pagePrefix, 0) == 0)
    {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Settled before the address is looked at, so neither branch below can load it in the view.
    webkit_policy_decision_ignore(decision);
    if (isWebAddress(address))
        w->backend->openAddress(address);
    else
        logError("The page tried to open " + address + ", which is not an http or https address");
    return TRUE;
}
} // namespace

bool isPageAddress(const std::string& address)
{
    return address.rfind(pagePrefix, 0) == 0;
}

// Compares the whole path with a fixed table, so "/" or "/fonts/../app.js" finds nothing. On false
// both outputs stay as they were; on true content points into static data and needs no freeing.
bool pageFile(const std::string& path, std::string_view& content, std::string& mimeType)
{
    const struct
    {
        const char* path;
        const unsigned char* data;
        std::size_t size;
        const char* mime;
    } files[] = {
        {"/index.html", page::indexHtml, page::indexHtml_size, "text/html"},
        {"/app.js", page::appJs, page::appJs_size, "text/javascript"},
        {"/style.css", page::styleCss, page::styleCss_size, "text/css"},
        {"/logo.svg", page::logoSvg, page::logoSvg_size, "image/svg+xml"},
        {"/icon.svg", page::iconSvg, page::iconSvg_size, "image/svg+xml"},
        {"/fonts/rajdhani-400.woff2", page::rajdhani400, page::rajdhani400_size, "font/woff2"},
        {"/fonts/rajdhani-500.woff2", page::rajdhani500, page::rajdhani500_size, "font/woff2"},
        {"/fonts/rajdhani-600.woff2", page::rajdhani600, page::rajdhani600_size, "font/woff2"},
        {"/fonts/rajdhani-700.woff2", page::rajdhani700, page::rajdhani700_size, "font/woff2"},
    };
    for (const auto& f : files)
        if (path == f.path)
        {
            content = {reinterpret_cast<const char*>(f.data), f.size};
            mimeType = f.mime;
            return true;
        }
    return false;
}

// Blocks until the window is destroyed, then returns 0. Without a display it returns 1 at once and
// never calls startup.
int runShell(std::shared_ptr<Backend> backend, Events& events, const ShellOptions& options,
             std::function<void()> startup)
{
    if (!gtk_init_check(nullptr, nullptr))
    {
        logError("The window cannot be opened: no display");
        return 1;
    }
    // Static, because detached threads and queued idle callbacks keep its address and may outlast
    // this call.
    static Window w;
    w.backend = std::move(backend);

    WebKitWebContext* context = webkit_web_context_get_default();
    // The scheme has to be known before the page is loaded through it further down.
    webkit_web_context_register_uri_scheme(context, scheme, serveScheme, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Connected before the handler is registered, so that no early message is missed. The signal
    // detail must equal the registered name, "bridge".
    g_signal_connect(content, "script-message-received::bridge", G_CALLBACK(onMessage), &w);
    webkit_user_content_manager_register_script_message_handler(content, "bridge");
    w.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    // GdkRGBA takes channels from 0 to 1, so 27 becomes about 0.106. This is the same colour as
    // the window's style sheet below; change both together.
    const GdkRGBA background{27 / 255.0, 38 / 255.0, 54 / 255.0, 1.0};
    webkit_web_view_set_background_color(w.view, &background);
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(onPolicy), &w);

    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The window's own background, seen before the page first paints.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: rgb(27, 38, 54); }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w.window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context keeps its own reference to the provider.
    g_object_unref(css);
    gtk_window_set_title(GTK_WINDOW(w.window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w.window), 1024, 768);
    gtk_window_set_resizable(GTK_WINDOW(w.window), TRUE);
    GdkGeometry hints{};
    hints.min_width = options.minWidth;
    hints.min_height = options.minHeight;
    // GDK_HINT_MIN_SIZE makes GTK read only the two minimum fields; the zeros in the others have
    // no effect.
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    // Ends gtk_main below, without which the clean-up after it would not be reached. The plus
    // turns the lambda into a plain function pointer for G_CALLBACK.
    g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

    // Events may come from any thread, as runInPage moves them to the main one. The name is dumped
    // as JSON too, which quotes and escapes it: progress becomes "progress".
    events.setPageSender([](const std::string& name, const OrderedJson& data) {
        runInPage(&w, "window.velkBridge.event(" + dumpSafe(OrderedJson(name)) + ", " + dumpSafe(data) + ");");
    });
    // Started after the sender is set, so that events sent during startup have a way to the page,
    // and on its own thread so that the window need not wait.
    std::thread(std::move(startup)).detach();
    webkit_web_view_load_uri(w.view, pageAddress);
    gtk_widget_show_all(w.window);
    gtk_main();
    // The sender goes first, so that no further events are queued for a page that is gone. The
    // view was destroyed with its window, so its pointer is cleared before the backend reference
    // is released.
    events.setPageSender(nullptr);
    w.view = nullptr;
    w.backend.reset();
    return 0;
}
} // namespace velk::installer
