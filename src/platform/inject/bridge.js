// The page's side of the desktop shell, injected before any page script.
// It gives the page the desktop flag, `invoke` (a command, answered by its
// value or rejected with its bare message text) and `listen` (native events).
(() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvalen;
  if (!channel || window.__CORVALEN__) return;

  // A failure reaches the page as its bare message text.
  const reason = (error) =>
    typeof error === 'string' ? error : String(error && error.message ? error.message : error);

  // One post, answered by the native side's reply text.
  const post = (message, bytes) =>
    channel.postMessage(bytes === undefined ? message : { message, bytes }).then(
      (answer) => {
        const reply = JSON.parse(answer);
        if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
        return reply.ok;
      },
      (error) => {
        throw reason(error);
      },
    );

  // A file's bytes (a Uint8Array argument "bytes") travel beside the text in
  // base64: as JSON numbers they would make a message nearly four times the
  // file's size, and a typed array reaches the native side as an object of
  // numbers. WebKit holds about three copies of a posted text while the
  // native side reads it, so a large file goes in parts, one after another,
  // and one file at a time.
  const PART = 1024 * 1024;
  let sending = Promise.resolve();

  const sendFile = (command, args, file) => {
    if (file.length <= PART) {
      return Promise.resolve()
        .then(() => post(JSON.stringify({ cmd: command, args }), file.toBase64()))
        .catch((error) => {
          throw reason(error);
        });
    }
    const upload = crypto.randomUUID();
    const send = async () => {
      let at = 0;
      for (; file.length - at > PART; at += PART) {
        await post(JSON.stringify({ upload, size: file.length, at }), file.subarray(at, at + PART).toBase64());
      }
      return post(JSON.stringify({ cmd: command, args, upload }), file.subarray(at).toBase64());
    };
    const sent = sending.then(send).catch((error) => {
      throw reason(error);
    });
    sending = sent.catch(() => {});
    return sent;
  };

  const call = (command, args) => {
    let message;
    let file;
    try {
      command = String(command);
      if (args === undefined) args = {};
      if (args !== null && typeof args === 'object' && args.bytes instanceof Uint8Array) {
        const { bytes, ...rest } = args;
        file = bytes;
        args = rest;
      }
      message = JSON.stringify({ cmd: command, args });
    } catch (error) {
      return Promise.reject(reason(error));
    }
    return file === undefined ? post(message) : sendFile(command, args, file);
  };

  const handlers = new Map();
  let nextId = 1;

  // The handler is in place from the call on. Events come through
  // evaluated scripts and the registration's answer through the message
  // reply, two paths that WebKit does not keep in order: installed only once
  // the answer arrived, the handler could miss an event sent meanwhile (the
  // restored session's `session-changed` at start, which left the sign-in
  // screen up although the keychain held the session).
  const listen = (event, handler) => {
    event = String(event);
    const id = nextId++;
    if (!handlers.has(event)) handlers.set(event, new Map());
    handlers.get(event).set(id, handler);
    const drop = () => {
      const forEvent = handlers.get(event);
      if (!forEvent || !forEvent.delete(id)) return false;
      if (forEvent.size > 0) return false;
      handlers.delete(event);
      return true;
    };
    return call('event:listen', { event }).then(
      () => () => {
        if (drop()) call('event:unlisten', { event }).catch(() => {});
      },
      (error) => {
        drop();
        throw error;
      },
    );
  };

  Object.defineProperty(window, '__CORVALEN_EMIT__', {
    value: (event, payload) => {
      const forEvent = handlers.get(event);
      if (!forEvent) return;
      for (const handler of [...forEvent.values()]) {
        try {
          handler({ event, payload });
        } catch (error) {
          setTimeout(() => {
            throw error;
          });
        }
      }
    },
  });

  // Frameless windows are moved by dragging an element that carries the
  // drag-region marker; a double click toggles maximisation.
  const interactive = 'button, a, input, select, textarea, label, [contenteditable], [data-corvalen-no-drag]';
  document.addEventListener(
    'mousedown',
    (event) => {
      if (event.button !== 0 || !(event.target instanceof Element)) return;
      if (!event.target.closest('[data-corvalen-drag-region]') || event.target.closest(interactive)) return;
      event.preventDefault();
      call(event.detail === 2 ? 'window:toggle_maximize' : 'window:start_dragging', {}).catch(() => {});
    },
    true,
  );

  Object.defineProperty(window, '__CORVALEN__', {
    value: Object.freeze({ desktop: true, invoke: call, listen }),
  });
})();
