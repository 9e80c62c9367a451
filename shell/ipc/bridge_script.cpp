#include "shell/ipc/bridge_script.hpp"

#include "core/util/json_write.hpp"

namespace lumenwick::shell::ipc {
namespace {

constexpr std::string_view kBody = R"js(
  if (window.__LUMENWICK_IPC__) return;
  const handler = window.webkit.messageHandlers.ipc;
  const callbacks = new Map();
  let nextId = 1;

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
    // The back end's answer arrives as the rejection's message; any other settlement is the
    // engine's own failure.
    return handler.postMessage(text).then(
      () => {
        throw 'the back end gave no answer';
      },
      (e) => {
        const message = e && e.message !== undefined ? String(e.message) : String(e);
        let answer;
        try {
          answer = JSON.parse(message);
        } catch {
          throw message;
        }
        if (answer !== null && typeof answer === 'object') {
          if ('ok' in answer) return answer.ok;
          if ('err' in answer) throw answer.err;
        }
        throw message;
      });
  };
  const deliver = (id, payload) => {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(JSON.parse(payload));
  };

  Object.defineProperty(window, '__LUMENWICK_IPC__', {
    value: Object.freeze({ invoke, registerCallback, unregisterCallback, label, __deliver: deliver }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
)js";

}  // namespace

std::string bridge_script(std::string_view label) {
  std::string script = "(() => {\n  const label = ";
  util::append_json_string(script, label);
  script += ";";
  script += kBody;
  script += "})();\n";
  return script;
}

}  // namespace lumenwick::shell::ipc
