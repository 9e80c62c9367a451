#include "shell/ipc/bridge_script.hpp"

#include <initializer_list>
#include <utility>

#include "core/util/json_write.hpp"

namespace lumenwick::shell::ipc {
namespace {

// The events between the halves carry text only: "<call id>:<JSON text>" to the relay and
// "<call id>:<answer text>" back, where an empty answer means the back end gave none.
constexpr std::string_view kCallEvent = "__lumenwick_ipc_call";
constexpr std::string_view kAnswerEvent = "__lumenwick_ipc_answer";
// Sent by the relay once it listens. Both halves are injected at document start, but the engine
// does not order the page's world before or after the relay's, so a call made that early (a
// plugin's page script) may find no relay yet.
constexpr std::string_view kReadyEvent = "__lumenwick_ipc_ready";

// Runs with `label`, `callEvent`, `answerEvent` and `readyEvent` defined.
constexpr std::string_view kBody = R"js(
  if (window.__LUMENWICK_IPC__) return;
  // Taken now, before any page script can replace them.
  const target = document;
  const dispatch = EventTarget.prototype.dispatchEvent.bind(target);
  const Custom = CustomEvent;
  const parse = JSON.parse;
  const callbacks = new Map();
  let nextId = 1;
  const pending = new Map();
  let nextCall = 1;

  // A call made with a `failure` function fails with what it makes of the text, the kind and
  // the code (undefined where the back end gave none), so that no extra step delays any answer;
  // any other call fails with the text alone, as it always has.
  const failure = (make, message, answer) => {
    if (!make) return message;
    const kind = answer && typeof answer.kind === 'string' ? answer.kind : undefined;
    const code = answer && typeof answer.code === 'number' ? answer.code : undefined;
    try {
      return make(String(message), kind, code);
    } catch {
      return message;
    }
  };
  const settle = (call, text) => {
    const fail = (message, answer) => call.reject(failure(call.make, message, answer));
    if (text === '') return fail('the back end gave no answer');
    let answer;
    try {
      answer = parse(text);
    } catch {
      return fail(text);
    }
    if (answer !== null && typeof answer === 'object') {
      if ('ok' in answer) return call.resolve(answer.ok);
      if ('err' in answer) return fail(answer.err, answer);
    }
    fail(text);
  };
  target.addEventListener(answerEvent, (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const colon = detail.indexOf(':');
    const id = Number(detail.slice(0, colon));
    const call = pending.get(id);
    if (call === undefined) return;
    pending.delete(id);
    settle(call, detail.slice(colon + 1));
  });
  // Calls made before the relay listens wait for it until the document has loaded; by then a
  // relay that is coming has come.
  let early = [];
  const send = (id, text) => {
    // The relay cancels the event it takes; an event nobody took has no answer coming.
    const event = new Custom(callEvent, { detail: id + ':' + text, cancelable: true });
    return !dispatch(event);
  };
  const unavailable = (id) => {
    const call = pending.get(id);
    pending.delete(id);
    if (call !== undefined) call.reject(failure(call.make, 'the bridge is not available'));
  };
  const flush = (relayed) => {
    const waiting = early;
    early = null;
    for (const { id, text } of waiting) {
      if (!relayed || !send(id, text)) unavailable(id);
    }
  };
  target.addEventListener(readyEvent, () => early && flush(true));
  if (document.readyState === 'complete') early = null;
  else window.addEventListener('load', () => early && flush(false), { once: true });
  const post = (text, make) => new Promise((resolve, reject) => {
    const id = nextCall++;
    pending.set(id, { resolve, reject, make });
    if (send(id, text)) return;
    if (early) early.push({ id, text });
    else unavailable(id);
  });

  const registerCallback = (fn, once = false) => {
    const id = nextId++;
    callbacks.set(id, { fn, once: Boolean(once) });
    return id;
  };
  const unregisterCallback = (id) => {
    callbacks.delete(id);
  };
  const base64 = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  };
  const invoke = (cmd, args = {}, options = undefined) => {
    const make = options && typeof options.failure === 'function' ? options.failure : null;
    let text;
    try {
      if (args instanceof ArrayBuffer) {
        text = JSON.stringify({ cmd, bytes: base64(new Uint8Array(args)) });
      } else if (ArrayBuffer.isView(args)) {
        const view = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        text = JSON.stringify({ cmd, bytes: base64(view) });
      } else {
        text = JSON.stringify({ cmd, args });
      }
    } catch (e) {
      return Promise.reject(failure(make, String(e)));
    }
    return post(text, make);
  };
  const deliver = (id, payload) => {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(parse(payload));
  };

  Object.defineProperty(window, '__LUMENWICK_IPC__', {
    value: Object.freeze({ invoke, registerCallback, unregisterCallback, label, __deliver: deliver }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
)js";

// Runs with `handlerName`, `callEvent`, `answerEvent` and `readyEvent` defined. Takes each call
// event, posts its text to the handler of this world, and sends the answer back. The back end's
// answer arrives as the rejection's message; a plain fulfilment is the engine's own reply for a
// call nobody answered.
constexpr std::string_view kRelayBody = R"js(
  const handler = window.webkit.messageHandlers[handlerName];
  document.addEventListener(callEvent, (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const colon = detail.indexOf(':');
    if (colon < 0) return;
    event.preventDefault();
    const id = detail.slice(0, colon);
    const answer = (text) =>
      document.dispatchEvent(new CustomEvent(answerEvent, { detail: id + ':' + text }));
    handler.postMessage(detail.slice(colon + 1)).then(
      () => answer(''),
      (e) => answer(e && e.message !== undefined ? String(e.message) : String(e)));
  });
  document.dispatchEvent(new CustomEvent(readyEvent));
)js";

using Constants = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// `body` in a function of its own, after one `const` per constant.
std::string wrap(std::string_view body, Constants constants) {
  std::string script = "(() => {\n";
  for (const auto& [name, value] : constants) {
    script += "  const ";
    script += name;
    script += " = ";
    util::append_json_string(script, value);
    script += ";\n";
  }
  script += body;
  script += "})();\n";
  return script;
}

}  // namespace

std::string bridge_script(std::string_view label) {
  return wrap(kBody, {{"label", label},
                      {"callEvent", kCallEvent},
                      {"answerEvent", kAnswerEvent},
                      {"readyEvent", kReadyEvent}});
}

std::string bridge_relay_script() {
  return wrap(kRelayBody, {{"handlerName", kBridgeHandler},
                           {"callEvent", kCallEvent},
                           {"answerEvent", kAnswerEvent},
                           {"readyEvent", kReadyEvent}});
}

}  // namespace lumenwick::shell::ipc
