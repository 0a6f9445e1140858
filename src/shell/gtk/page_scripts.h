// shell/gtk/page_scripts.h: the page side of the bridge, injected into the program's own pages.
//
// Four user scripts, all only in the top frame and only on pages of the program's scheme:
// - PAGE_API_SCRIPT runs in the page's own world and defines window.__QUILL_IPC__ (invoke, listen,
//   and __receive, through which the native side delivers answers and events). It cannot post to
//   the native side itself: it hands each call, as JSON text, to a DOM event on the document.
// - NOTIFICATION_SCRIPT, after it in the same world, replaces the page's standard notification
//   object (window.Notification) with one that goes through the bridge's notification calls, so a
//   page notification reaches the desktop's notification server.
// - FORWARDER_SCRIPT runs in the isolated world "quill", the only world where the message handler
//   "quill" exists, and posts those texts on. Pages of other origins, and frames inside our page,
//   have neither script and no message handler, so they cannot reach the native side at all.
// - PAINT_SCRIPT, in the same isolated world, tells the handler "quillPainted" (there only) once the
//   frame of the page's first contentful paint, as the page's paint timing reports it, has been
//   composited: the paint entry is taken before the frame goes to the compositor, which on a
//   software GL driver takes a while longer, so the script waits two animation frames more. The
//   native side holds back work that would compete with that frame until then.
#pragma once

namespace quill::platform {

inline constexpr char const* BRIDGE_WORLD = "quill";
inline constexpr char const* BRIDGE_HANDLER = "quill";
inline constexpr char const* PAINT_HANDLER = "quillPainted";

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

inline constexpr char const* NOTIFICATION_SCRIPT = R"JS((() => {
  'use strict';
  const ipc = window.__QUILL_IPC__;
  if (!ipc) return;
  // What the notification facility says; "default" until its first answer.
  let permission = 'default';
  const askFacility = () => ipc.invoke('plugin:notification|is_permission_granted').then(
    (granted) => { if (granted === true && permission === 'default') permission = 'granted'; },
    () => {});
  askFacility();
  const text = (value, fallback) => (value === undefined || value === null ? fallback : String(value));

  class Notification extends EventTarget {
    #title; #body; #tag; #icon; #lang; #dir; #silent; #data;
    #handlers = { click: null, show: null, error: null, close: null };

    constructor(title, options) {
      if (arguments.length < 1)
        throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
      super();
      const given = options === undefined || options === null ? {} : Object(options);
      this.#title = String(title);
      this.#body = text(given.body, '');
      this.#tag = text(given.tag, '');
      this.#icon = text(given.icon, '');
      this.#lang = text(given.lang, '');
      this.#dir = text(given.dir, 'auto');
      this.#silent = given.silent === undefined ? null : Boolean(given.silent);
      this.#data = given.data === undefined ? null : given.data;
      // Shown once the facility has granted the permission, as the standard object shows or fails.
      (permission === 'default' ? askFacility() : Promise.resolve()).then(() => {
        if (permission !== 'granted') return this.#fire('error');
        return ipc.invoke('plugin:notification|notify', { options: { title: this.#title, body: this.#body } })
          .then(() => this.#fire('show'), (error) => {
            console.warn('Notification failed', error);
            this.#fire('error');
          });
      });
    }

    static get permission() { return permission; }
    static get maxActions() { return 0; }
    static requestPermission(callback) {
      return ipc.invoke('plugin:notification|request_permission').then((answer) => {
        if (answer === 'granted' || answer === 'denied' || answer === 'default') permission = answer;
        if (typeof callback === 'function') callback(permission);
        return permission;
      });
    }

    get title() { return this.#title; }
    get body() { return this.#body; }
    get tag() { return this.#tag; }
    get icon() { return this.#icon; }
    get lang() { return this.#lang; }
    get dir() { return this.#dir; }
    get silent() { return this.#silent; }
    get data() { return this.#data; }
    get onclick() { return this.#handlers.click; }
    set onclick(handler) { this.#handlers.click = typeof handler === 'function' ? handler : null; }
    get onshow() { return this.#handlers.show; }
    set onshow(handler) { this.#handlers.show = typeof handler === 'function' ? handler : null; }
    get onerror() { return this.#handlers.error; }
    set onerror(handler) { this.#handlers.error = typeof handler === 'function' ? handler : null; }
    get onclose() { return this.#handlers.close; }
    set onclose(handler) { this.#handlers.close = typeof handler === 'function' ? handler : null; }
    // The desktop's notification server closes the notification itself, after its own timeout.
    close() {}

    #fire(type) {
      const event = new Event(type);
      const handler = this.#handlers[type];
      if (handler) {
        try { handler.call(this, event); } catch (error) { console.error(error); }
      }
      this.dispatchEvent(event);
    }
  }

  Object.defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true, enumerable: false });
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

inline constexpr char const* PAINT_SCRIPT = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.quillPainted;
  if (!handler || typeof PerformanceObserver !== 'function') return;
  const observer = new PerformanceObserver((list) => {
    if (!list.getEntries().some((entry) => entry.name === 'first-contentful-paint')) return;
    observer.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => handler.postMessage('')));
  });
  observer.observe({ type: 'paint', buffered: true });
})();)JS";

} // namespace quill::platform
