/*
 * Holds the JavaScript bridge as a template and fills in the message handler's name. In the page,
 * invoke() numbers each call, keeps its promise callbacks in `pending` and posts the call as JSON
 * text; receive(), reached through __TAVIO_INTERNALS__, settles the promise with the same id or
 * passes an event to its handler. listen() stores the handler under a page-local id first, then
 * maps the core's listener id to it so that unlisten() can find it. A second run in the same
 * document returns at once, so ids and maps are not reset.
 */
#include "shell/gtk/page_script.h"

namespace tavio::shell::gtk {
namespace {

// __HANDLER__ is replaced by the message handler's name.
constexpr std::string_view kSource = R"JS((function () {
  'use strict';
  if (window.__TAVIO__) return;
  const channel = window.webkit.messageHandlers.__HANDLER__;
  const post = channel.postMessage.bind(channel);
  let nextCallId = 1;
  let nextHandlerId = 1;
  const pending = new Map();          // call id -> {resolve, reject}
  const handlers = new Map();         // page-local handler id -> function
  const handlerOfListener = new Map(); // listener id (from the core) -> handler id

  function toBase64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function fromBase64(text) {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      const id = nextCallId++;
      const message = { cmd: String(cmd), id: id };
      if (args instanceof ArrayBuffer) args = new Uint8Array(args);
      if (ArrayBuffer.isView(args)) {
        message.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        message.payload = args === undefined ? {} : args;
      }
      let text;
      try {
        text = JSON.stringify(message);
      } catch (e) {
        reject(e);
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post(text);
      } catch (e) {
        pending.delete(id);
        reject(e);
      }
    });
  }

  function receive(message) {
    if (message.kind === 'response') {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      const value = 'bytes' in message ? fromBase64(message.bytes) : message.payload;
      (message.ok ? call.resolve : call.reject)(value);
    } else if (message.kind === 'event') {
      const handler = handlers.get(message.handler);
      if (!handler) return;
      try {
        handler({ event: message.event, id: message.listener, payload: message.payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  function forget(listenerId) {
    const handlerId = handlerOfListener.get(listenerId);
    if (handlerId !== undefined) {
      handlers.delete(handlerId);
      handlerOfListener.delete(listenerId);
    }
  }

  function unlisten(event, eventId) {
    forget(eventId);
    return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
    const handlerId = nextHandlerId++;
    // Registered before the call so an event emitted while it is under way is not lost.
    handlers.set(handlerId, handler);
    let listenerId;
    try {
      listenerId = await invoke('plugin:event|listen', { event: event, handler: handlerId });
    } catch (e) {
      handlers.delete(handlerId);
      throw e;
    }
    handlerOfListener.set(listenerId, handlerId);
    return function () { return unlisten(event, listenerId); };
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
  }

  function emitTo(label, event, payload) {
    return invoke('plugin:event|emit_to',
                  { target: label, event: event, payload: payload === undefined ? null : payload });
  }

  const api = Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo });
  const internals = Object.freeze({ receive: receive });
  Object.defineProperty(window, '__TAVIO__', { value: api, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__TAVIO_INTERNALS__', { value: internals, enumerable: false, configurable: false, writable: false });
})();
)JS";

}  // namespace

// Builds the script text for one handler name. The name goes in without quoting or escaping,
// directly after `window.webkit.messageHandlers.`, so a character outside the identifier set would
// change how the whole script parses. With `abc1` the line reads `const channel =
// window.webkit.messageHandlers.abc1;`.
std::string page_script_source(std::string_view handler_name) {
  // The template is a constant, so the substitution works on a copy and every call starts from the
  // unfilled marker.
  std::string source(kSource);
  constexpr std::string_view kMarker = "__HANDLER__";
  auto at = source.find(kMarker);
  // Replaces the first marker only, so the template must keep exactly one. Without one, find()
  // gives npos and replace() throws std::out_of_range; a second would stay in the script as a
  // literal property name.
  source.replace(at, kMarker.size(), handler_name);
  return source;
}

}  // namespace tavio::shell::gtk
