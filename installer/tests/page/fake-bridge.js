// A stand-in for the window's script bridge: answers the page's calls from
// window.fakeAnswers (a value, an error text, or "hold" to answer later with
// fakeRelease) and records every call in window.fakeCalls.
window.fakeCalls = [];
window.fakeHeld = {};
window.fakeAnswers = JSON.parse(document.currentScript.dataset.answers || "{}");
window.fakeRelease = (method, answer) => {
  const id = window.fakeHeld[method];
  delete window.fakeHeld[method];
  window.velkBridge.reply(Object.assign({ id }, answer));
};
window.fakeEmit = (name, data) => window.velkBridge.event(name, data);
window.webkit = { messageHandlers: { bridge: { postMessage(text) {
  const call = JSON.parse(text);
  window.fakeCalls.push(call);
  const answer = window.fakeAnswers[call.method];
  if (answer === "hold") {
    window.fakeHeld[call.method] = call.id;
    return;
  }
  const reply = answer === undefined ? { ok: true, result: null }
              : typeof answer === "object" && answer !== null && "error" in answer ? { ok: false, error: answer.error }
              : { ok: true, result: answer };
  setTimeout(() => window.velkBridge.reply(Object.assign({ id: call.id }, reply)), 0);
} } } };
