"use strict";
// The installation manager's page. It calls the manager's operations over
// the window's script bridge and shows what they answer. Service texts are
// always put in as text, never as markup: as text nodes, or escaped where a
// list's rows are made as one piece of markup.

const bridge = (() => {
  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();
  window.velkBridge = {
    reply(answer) {
      const call = pending.get(answer.id);
      if (!call) return;
      pending.delete(answer.id);
      if (answer.ok) call.resolve(answer.result);
      else call.reject(new Error(answer.error));
    },
    event(name, data) {
      for (const handler of listeners.get(name) || []) handler(data);
    },
  };
  return {
    call(method, ...args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        window.webkit.messageHandlers.bridge.postMessage(JSON.stringify({ id, method, args }));
      });
    },
    on(name, handler) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(handler);
    },
    debug(text) {
      this.call("LogDebug", String(text)).catch(() => {});
    },
    open(address) {
      this.call("BrowserOpenURL", String(address)).catch(() => {});
    },
  };
})();

// An element with attributes, handlers ("on" + event) and children; texts
// become text nodes.
function h(tag, attributes, ...children) {
  const element = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith("on")) element.addEventListener(key.slice(2), value);
    else if (key === "className") element.className = value;
    else element.setAttribute(key, value === true ? "" : String(value));
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    element.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return element;
}

const state = {
  view: "main",
  auth: { isLoggedIn: false, userData: null },
  purchased: [],
  downloads: [],
  models: [],
  typeFilter: "all",
  osFilter: "all",
  showOsFilter: false,
  openMenus: new Set(),
  busy: new Set(),
  banner: null,
  adAsked: false,
  update: { available: false, running: false, dismissed: false, message: "", buttonText: "Update and restart",
            buttonDisabled: false, buttonsShown: true, updating: false },
  login: { email: "", password: "", errors: {}, global: "", sending: false },
};

const statuses = ["running", "queued", "paused", "error", "completed"];
const statusOf = (file) => ((file.downloadFile && file.downloadFile.status) || "").toLowerCase();
const emptyDownload = () => ({ installerId: "", error: null, status: "", progress: 0, filePath: "", queuedAt: 0,
                               isAiModel: false, name: "", Url: "" });

function setLoggedIn(value, userData) {
  const was = state.auth.isLoggedIn;
  state.auth.isLoggedIn = value;
  state.auth.userData = value ? userData : null;
  render();
  if (value && !was) {
    state.view = "main";
    mountMain();
  } else if (!value && was) load();
}

// Lists and page settings from Init.
async function load() {
  try {
    const data = await bridge.call("Init");
    const files = (data && data.files) || {};
    state.purchased = files.purchased || [];
    state.downloads = files.downloads || [];
    state.models = files.aiModels || [];
    state.osFilter = data.os === "darwin" ? "MacOS" : data.os === "windows" ? "Win64" : "all";
    state.showOsFilter = data.showOsFilter === true;
  } catch (error) {
    bridge.debug("Init failed: " + error.message);
  }
  render();
  const rows = state.purchased.length + state.downloads.length;
  bridge.debug("JS drew " + rows + " rows in " + window.velkLastRender.toFixed(1) + " ms");
}

async function mountMain() {
  await load();
  bridge.call("StartQueue").catch(() => {});
}

bridge.on("fileChanged", (d) => {
  if (!d) return;
  for (const list of [state.downloads, state.purchased, state.models]) {
    const file = list.find((f) => f.id === d.installerId);
    if (file) {
      file.downloadFile = d;
      break;
    }
  }
  render();
});

bridge.on("launchArgs", () => bridge.debug("JS launchArgs"));

bridge.on("adBanner", (banner) => {
  state.banner = banner;
  render();
});

bridge.on("updateProgress", (percent) => {
  if (!state.update.updating) return;
  state.update.message = "Downloading... " + percent + "%";
  render();
});

function passes(file) {
  return (state.typeFilter === "all" || file.category === state.typeFilter) &&
         (state.osFilter === "all" || file.os === state.osFilter);
}

// A row's call: the button stays disabled until it returns.
async function withBusy(key, work) {
  if (state.busy.has(key)) return;
  state.busy.add(key);
  render();
  try {
    await work();
  } catch (error) {
    bridge.debug(key + " failed: " + error.message);
  } finally {
    state.busy.delete(key);
    render();
  }
}

function startDownload(file) {
  return withBusy("start:" + file.url, async () => {
    if (file.downloadFile && file.downloadFile.error) file.downloadFile.error = null;
    const status = statusOf(file);
    if (status === "paused" || status === "error") {
      await bridge.call("ResumeDownload", file);
      return;
    }
    bridge.debug("JS startDownload: " + file.url);
    const answer = await bridge.call("StartDownload", file);
    if (answer && answer.status === "error") file.downloadFile = answer;
  });
}

function stopDownload(file) {
  return withBusy("stop:" + file.url, async () => {
    bridge.debug("JS stopDownload: " + file.url);
    await bridge.call("StopDownload", file);
    bridge.debug("JS stopDownload after await: " + file.url);
    file.downloadFile = emptyDownload();
  });
}

// Rows are many: each list's rows are made as one piece of markup, with every
// service text escaped, and their clicks are served by one handler on the page.
const escapeText = (value) => String(value === null || value === undefined ? "" : value)
  .replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);
const listFiles = new WeakMap();

const rowActions = {
  start: (file) => startDownload(file),
  abort: (file) => withBusy("abort:" + file.url, async () => {
    bridge.debug("JS removeFromQueue: " + file.url);
    await bridge.call("RemoveFromQueue", file);
    file.downloadFile = emptyDownload();
  }),
  stop: (file) => stopDownload(file),
  pause: (file) => withBusy("pause:" + file.url, async () => {
    bridge.debug("JS pauseDownload: " + file.url);
    file.downloadFile = await bridge.call("PauseDownload", file);
  }),
  install: (file) => withBusy("install:" + file.url, async () => {
    bridge.debug("JS install: " + file.url);
    await bridge.call("Install", file.downloadFile);
  }),
  remove: (file) => { file.downloadFile = emptyDownload(); render(); },
  buy: (file) => bridge.open(file.productUrl),
  menu: (file) => {
    if (state.openMenus.has(file.url)) state.openMenus.delete(file.url);
    else state.openMenus.add(file.url);
    render();
  },
};

const menuActions = {
  delete: (file) => withBusy("delete:" + file.url, async () => {
    bridge.debug("JS delete: " + file.url);
    await bridge.call("DeleteFile", file);
    file.downloadFile = emptyDownload();
  }),
  cancel: (file) => stopDownload(file),
  manual: (file) => bridge.open(file.manualUrl),
  info: (file) => bridge.open(file.productUrl),
};

function rowButtons(file, owned) {
  const status = statusOf(file);
  const button = (label, action, shown, secondary) => shown
    ? '<button class="' + (secondary ? "secondary" : "") + '" data-action="' + action + '"'
      + (state.busy.has(action + ":" + file.url) ? " disabled" : "") + ">" + label + "</button>"
    : "";
  return button("Download", "start", status === "")
    + button("Continue", "start", status === "paused")
    + button("Try again", "start", status === "error")
    + button("Abort", "abort", status === "queued", true)
    + button("Cancel", "stop", status === "running" || status === "error", true)
    + button("Pause", "pause", status === "running", true)
    + button("Install", "install", status === "completed" && !file.isAiModel)
    + button("Remove from list", "remove", status === "completed" && file.isAiModel, true)
    + button("Buy Now", "buy", !owned && status !== "running", true)
    + (file.isAiModel ? "" : '<button class="menu-toggle" title="More" data-action="menu">\u22ee</button>');
}

function rowMenu(file) {
  if (file.isAiModel || !state.openMenus.has(file.url)) return "";
  const status = statusOf(file);
  const entry = (label, action, shown) => shown ? '<a data-menu="' + action + '">' + label + "</a>" : "";
  return '<div class="menu">' + entry("Delete", "delete", status === "completed")
    + entry("Cancel", "cancel", status === "paused") + entry("Manual", "manual", true)
    + entry("More Information", "info", true) + "</div>";
}

function statusBlock(file) {
  const d = file.downloadFile || {};
  const labels = { completed: "Complete", paused: "Paused", queued: "Queued", error: "Error" };
  const status = statusOf(file);
  const progress = Math.max(0, Math.min(100, Number(d.progress) || 0));
  return '<div class="status">' + (labels[status] ? "<div>" + labels[status] + "</div>" : "")
    + (d.error ? '<div class="error" data-severity="' + escapeText(d.error.severity) + '">'
                 + escapeText(d.error.message) + "</div>" : "")
    + (status === "running"
      ? '<div class="progress" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow="'
        + escapeText(d.progress || 0) + '" data-width="' + progress + '"><div></div></div>'
      : "")
    + "</div>";
}

function rowMarkup(file, owned, index) {
  const model = file.isAiModel;
  const icon = /^https?:\/\//i.test(file.icon) ? file.icon : "icon.svg";
  return '<div class="' + (model ? "row model" : "row") + (!model && state.openMenus.has(file.url) ? " menu-open" : "")
    + '" data-url="' + escapeText(file.url || file.id) + '" data-index="' + index + '">'
    + (model ? "" : '<img class="icon" loading="lazy" decoding="async" src="' + escapeText(icon) + '" alt="' + escapeText(file.description) + '">')
    + '<div><div class="name">' + escapeText(file.name) + '</div><div class="details">' + escapeText(file.description)
    + '</div><div class="details">' + escapeText(file.productDescription) + "</div>"
    + (model ? "" : '<div class="version">' + escapeText(file.version) + "</div>")
    + statusBlock(file) + "</div>"
    + '<div class="side">' + rowButtons(file, owned) + "</div>"
    + rowMenu(file) + "</div>";
}

function fileList(title, files, owned, id) {
  const section = h("section", { id }, files.length ? h("h2", {}, title) : null);
  section.insertAdjacentHTML("beforeend", files.map((file, index) => rowMarkup(file, owned, index)).join(""));
  // Widths through the style object: the page's policy refuses style attributes.
  for (const bar of section.querySelectorAll(".progress[data-width] > div"))
    bar.style.width = bar.parentElement.dataset.width + "%";
  listFiles.set(section, files);
  return section;
}

// The file of the row an event happened in.
function fileOfRow(element) {
  const row = element.closest(".row");
  const files = row && listFiles.get(row.parentElement);
  return files ? files[Number(row.dataset.index)] : undefined;
}

function onRowClick(event) {
  const control = event.target.closest("[data-action], [data-menu]");
  const file = control && fileOfRow(control);
  if (!file) return;
  event.stopPropagation();
  if (control.dataset.action) {
    if (!control.disabled) rowActions[control.dataset.action](file);
    return;
  }
  state.openMenus.delete(file.url);
  menuActions[control.dataset.menu](file);
  render();
}

// A missing icon falls back to the maker's, once: a missing fallback must
// not retry for ever.
function onRowImageError(event) {
  const image = event.target;
  if (!(image instanceof HTMLImageElement) || !image.classList.contains("icon") || image.dataset.fallback) return;
  image.dataset.fallback = "1";
  image.src = "icon.svg";
}

function adBox() {
  const banner = state.banner;
  if (!banner) return null;
  const box = h("div", { className: "adbox", id: "adbox" },
    h("div", { className: "text" }, banner.textBlock),
    // A plain link: the window refuses the navigation and hands the address
    // to the default browser.
    h("a", { className: "button", id: "ad-button", href: banner.buttonUrl, target: "_blank", rel: "noopener" },
      banner.buttonText));
  if (/^https?:\/\//i.test(banner.imageUrl)) box.style.backgroundImage = "url(" + JSON.stringify(banner.imageUrl) + ")";
  return box;
}

function filters() {
  const select = (id, value, options, onchange) => {
    const element = h("select", { id, onchange: (event) => onchange(event.target.value) },
      options.map(([label, v]) => h("option", { value: v, selected: v === value }, label)));
    element.value = value;
    return element;
  };
  return h("div", { className: "filters" },
    h("label", {}, "Type:", select("type-filter", state.typeFilter,
      [["All", "all"], ["Applications", "Applications"], ["Plugins", "Plug-ins"]],
      (v) => { state.typeFilter = v; render(); })),
    state.showOsFilter ? h("label", { id: "os-filter-label" }, "OS:", select("os-filter", state.osFilter,
      [["All", "all"], ["Win64", "Win64"], ["MacOS", "MacOS"], ["Win32", "Win32"]],
      (v) => { state.osFilter = v; render(); })) : null);
}

function mainPage() {
  const models = state.models.filter((m) => statuses.includes(statusOf(m)));
  const page = h("main", {},
    adBox(),
    filters(),
    models.length ? fileList("Ai Models", models, true, "ai-models") : null,
    state.purchased.length ? fileList("My Products", state.purchased.filter(passes), true, "my-products") : null,
    (() => {
      const list = fileList("Available Downloads", state.downloads.filter(passes), false, "downloads");
      if (!list.querySelector("h2")) list.prepend(h("h2", {}, "Available Downloads"));
      return list;
    })());
  return page;
}

const emailPattern = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

async function submitLogin() {
  const form = state.login;
  form.errors = {};
  form.global = "";
  if (!form.email) form.errors.email = "Email is required";
  else if (!emailPattern.test(form.email)) form.errors.email = "Email isn't valid";
  if (!form.password) form.errors.password = "Password is required";
  if (Object.keys(form.errors).length) {
    render();
    return;
  }
  form.sending = true;
  render();
  try {
    const user = await bridge.call("Login", form.email, form.password);
    form.password = "";
    form.sending = false;
    setLoggedIn(true, user);
  } catch (error) {
    form.sending = false;
    form.global = error.message;
    render();
  }
}

function loginForm() {
  const form = state.login;
  const field = (id, label, type, key) => h("div", { className: "field" },
    h("label", { for: id }, label, h("span", { className: "required" }, "*")),
    (() => {
      const input = h("input", { id, type, autocomplete: type === "password" ? "current-password" : "email",
                                 oninput: (event) => { form[key] = event.target.value; },
                                 onkeydown: (event) => { if (event.key === "Enter") submitLogin(); } });
      input.value = form[key];
      return input;
    })(),
    h("div", { className: "error", id: id + "-error" }, form.errors[key] || ""));
  return h("div", { className: "login" },
    h("h2", {}, "Login"),
    field("email", "Email", "email", "email"),
    field("password", "Password", "password", "password"),
    h("div", { className: "global-error", id: "login-error" }, form.global),
    h("div", { className: "buttons" },
      h("button", { id: "login-button", disabled: form.sending, onclick: submitLogin }, "Login"),
      h("button", { className: "secondary", onclick: () => { state.view = "main"; render(); mountMain(); } }, "Cancel")),
    h("div", { className: "links" },
      h("a", { onclick: () => bridge.call("BrowserNavigateTo", "/auth/register").catch(() => {}) }, "Don't have an account?"),
      h("a", { onclick: () => bridge.call("BrowserNavigateTo", "/auth/forgotten-password").catch(() => {}) }, "Forgot Password?")));
}

function pageHeader() {
  const user = state.auth.isLoggedIn ? state.auth.userData || {} : null;
  return h("header", {},
    h("img", { src: "logo.svg", alt: "Velk Digital" }),
    h("h1", {}, "Installation Manager"),
    h("div", { className: "user" },
      user ? [h("span", { id: "hello" }, "Hello " + (user.username || "")),
              h("a", { id: "logout", onclick: async () => {
                try { await bridge.call("Logout"); } catch (error) { bridge.debug("Logout failed: " + error.message); return; }
                setLoggedIn(false);
              } }, "Logout")]
           : h("a", { id: "login-link", onclick: () => { state.view = "login"; render(); } }, "Login")));
}

const updateMessages = {
  apply_error: "Update failed. Please try again.",
  rollback_error: "Update failed. You may need to reinstall the app.",
};

async function runUpdate() {
  const u = state.update;
  u.updating = true;
  u.message = "Updating...";
  u.buttonDisabled = true;
  u.buttonsShown = false;
  render();
  try {
    await bridge.call("UpdateApp");
    await bridge.call("Restart");
  } catch (error) {
    u.updating = false;
    u.message = updateMessages[error.message] || "An error occurred. Please try again.";
    u.buttonDisabled = false;
    u.buttonText = "Retry";
    u.buttonsShown = true;
    render();
  }
}

function updateBanner() {
  const u = state.update;
  if (!u.available || u.dismissed) return null;
  return h("div", { className: "update", id: "update" },
    h("span", { className: "message" }, u.message || "There's an update available"),
    u.buttonsShown ? [
      h("button", { id: "update-button", disabled: u.buttonDisabled, onclick: runUpdate }, u.buttonText),
      h("button", { className: "secondary", id: "dismiss", onclick: () => { u.dismissed = true; render(); } }, "Dismiss"),
    ] : null);
}

async function mountUpdate() {
  let available = false, running = false;
  try { available = (await bridge.call("UpdateAvailable")) === true; } catch (error) { available = false; }
  try { running = (await bridge.call("UpdateRunning")) === true; } catch (error) { running = false; }
  state.update.available = available;
  render();
  if (available && running) runUpdate();
}

// A press on a button or link holds back drawing until its click has been
// dispatched: a control drawn anew between press and release loses the click.
const press = { held: false, missed: false };

function render() {
  if (press.held) {
    press.missed = true;
    return;
  }
  const root = document.getElementById("app");
  const focused = document.activeElement && document.activeElement.id;
  performance.mark("render-start");
  // New rows are drawn and hit only once a frame has found them on the
  // screen: a click before then would miss. The rows that lay within a
  // screen of the view, as drawn last, are drawn at once; the others wait.
  const reach = window.innerHeight;
  const near = new Set();
  for (const row of root.querySelectorAll(".row")) {
    const box = row.getBoundingClientRect();
    if (box.top > 2 * reach) break;
    if (box.bottom > -reach) near.add(row.dataset.url);
  }
  root.replaceChildren(pageHeader(), updateBanner() || "", state.view === "login" ? loginForm() : mainPage());
  if (near.size)
    for (const row of root.querySelectorAll(".row")) if (near.has(row.dataset.url)) row.classList.add("near");
  // The last drawing's time, by the page's own marks (forcing the layout).
  void root.offsetHeight;
  performance.mark("render-end");
  window.velkLastRender = performance.measure("render", "render-start", "render-end").duration;
  if (focused) {
    const again = document.getElementById(focused);
    if (again) again.focus();
  }
}

document.addEventListener("mousedown", (event) => {
  if (event.button === 0 && event.target.closest && event.target.closest("button, a")) press.held = true;
}, true);
// After the release's click: the drawing held back is done then.
function releasePress() {
  if (!press.held) return;
  press.held = false;
  if (press.missed) {
    press.missed = false;
    setTimeout(render, 0);
  }
}
for (const name of ["mouseup", "dragstart", "pointercancel"]) document.addEventListener(name, releasePress, true);
window.addEventListener("blur", releasePress);

document.addEventListener("click", () => {
  if (state.openMenus.size) {
    state.openMenus.clear();
    render();
  }
});

async function start() {
  const root = document.getElementById("app");
  root.addEventListener("click", onRowClick);
  root.addEventListener("error", onRowImageError, true);
  render();
  mountUpdate();
  if (!state.auth.isLoggedIn) {
    try {
      const user = await bridge.call("GetUserdata");
      state.auth.isLoggedIn = true;
      state.auth.userData = user;
    } catch (error) {
      // Nobody is logged in.
    }
  }
  mountMain();
  if (!state.banner && !state.adAsked) {
    state.adAsked = true;
    bridge.call("AdBanner").catch(() => {});
  }
}

start();
