// platform/linux/page_scripts.h: the page side of the bridge, injected into the program's own pages.
//
// Two user scripts, both only in the top frame and only on pages of the program's scheme:
// - PAGE_API_SCRIPT runs in the page's own world and defines window.__QUILL_IPC__ (invoke, listen,
//   and __receive, through which the native side delivers answers and events). It cannot post to
//   the native side itself: it hands each call, as JSON text, to a DOM event on the document.
// - FORWARDER_SCRIPT runs in the isolated world "quill", the only world where the message handler
//   "quill" exists, and posts those texts on. Pages of other origins, and frames inside our page,
//   have neither script and no message handler, so they cannot reach the native side at all.
#pragma once

namespace quill::platform {

inline constexpr char const* BRIDGE_WORLD = "quill";
inline constexpr char const* BRIDGE_HANDLER = "quill";

inline constexpr char const* PAGE_API_SCRIPT = R"JS((() => {
  'use strict';
  if (window.__QUILL_IPC__) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const post = (text) => document.dispatchEvent(new CustomEvent('quill-ipc-call', { detail: text }));
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    let text;
    try {
      text = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      reject(String(error && error.message ? error.message : error));
      return;
    }
    pending.set(id, { resolve, reject });
    post(text);
  });
  const listen = (event, handler) => invoke('plugin:event|listen', { event }).then((eventId) => {
    listeners.set(eventId, { event, handler });
    let ended = false;
    return () => {
      if (ended) return Promise.resolve();
      ended = true;
      listeners.delete(eventId);
      return invoke('plugin:event|unlisten', { event, eventId }).then(() => undefined);
    };
  });
  const receive = (message) => {
    if (!message || typeof message !== 'object') return;
    if (typeof message.id === 'number') {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value); else call.reject(message.error);
      return;
    }
    if (typeof message.event !== 'string') return;
    for (const entry of Array.from(listeners.values())) {
      if (entry.event !== message.event) continue;
      try { entry.handler(message.payload); } catch (error) { console.error('Event handler failed:', error); }
    }
  };
  Object.defineProperty(window, '__QUILL_IPC__', {
    value: Object.freeze({ invoke, listen, __receive: receive }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";

inline constexpr char const* FORWARDER_SCRIPT = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.quill;
  if (!handler) return;
  document.addEventListener('quill-ipc-call', (event) => {
    if (typeof event.detail === 'string') handler.postMessage(event.detail);
  }, true);
})();)JS";

} // namespace quill::platform
