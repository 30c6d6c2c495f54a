// What every page shares: calls into the core with failures shown in the page's event log,
// envelope answers unwrapped, and the log itself.
(function () {
  'use strict';
  const core = window.__TAVIO__;
  const kMaxLogLines = 200;

  function describe(value) {
    if (typeof value === 'string') return value;
    try {
      return JSON.stringify(value);
    } catch (e) {
      return String(value);
    }
  }

  function log(text) {
    const list = document.getElementById('event-log');
    if (!list) return;
    const item = document.createElement('li');
    item.textContent = new Date().toLocaleTimeString() + '  ' + text;
    list.prepend(item);
    while (list.children.length > kMaxLogLines) list.lastElementChild.remove();
  }

  async function call(cmd, args) {
    if (!core) throw new Error('not running inside Tavio');
    try {
      return await core.invoke(cmd, args);
    } catch (e) {
      log(cmd + ' failed: ' + describe(e));
      throw e;
    }
  }

  // Commands that answer {error, result}: the data, or a thrown error object.
  async function envelope(cmd, args) {
    const answer = await call(cmd, args);
    if (answer && answer.error) {
      log(cmd + ' failed: ' + describe(answer.error));
      throw answer.error;
    }
    return answer && answer.result ? answer.result.data : null;
  }

  // Runs `action` on click; failures are already in the log.
  function onClick(id, action) {
    const element = document.getElementById(id);
    if (element) element.addEventListener('click', () => action().catch(() => {}));
  }

  function listen(event, handler) {
    if (!core) return Promise.resolve(null);
    return core.listen(event, handler).catch((e) => log('listening to ' + event + ' failed: ' + describe(e)));
  }

  window.tavioPage = Object.freeze({ log, call, envelope, onClick, listen, describe });
})();
