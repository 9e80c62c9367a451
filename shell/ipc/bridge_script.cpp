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

// Runs with `label`, `callEvent` and `answerEvent` defined.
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

  const settle = (call, text) => {
    if (text === '') return call.reject('the back end gave no answer');
    let answer;
    try {
      answer = parse(text);
    } catch {
      return call.reject(text);
    }
    if (answer !== null && typeof answer === 'object') {
      if ('ok' in answer) return call.resolve(answer.ok);
      if ('err' in answer) return call.reject(answer.err);
    }
    call.reject(text);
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
  const post = (text) => new Promise((resolve, reject) => {
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    // The relay cancels the event it takes; an event nobody took has no answer coming.
    const event = new Custom(callEvent, { detail: id + ':' + text, cancelable: true });
    if (dispatch(event)) {
      pending.delete(id);
      reject('the bridge is not available');
    }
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
  const invoke = (cmd, args = {}) => {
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
      return Promise.reject(String(e));
    }
    return post(text);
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

// Runs with `handlerName`, `callEvent` and `answerEvent` defined. Takes each call event, posts
// its text to the handler of this world, and sends the answer back. The back end's answer
// arrives as the rejection's message; a plain fulfilment is the engine's own reply for a call
// nobody answered.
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
  return wrap(kBody, {{"label", label}, {"callEvent", kCallEvent}, {"answerEvent", kAnswerEvent}});
}

std::string bridge_relay_script() {
  return wrap(
      kRelayBody,
      {{"handlerName", kBridgeHandler}, {"callEvent", kCallEvent}, {"answerEvent", kAnswerEvent}});
}

}  // namespace lumenwick::shell::ipc
