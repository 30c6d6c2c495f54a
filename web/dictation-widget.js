// The floating dictation widget: shows where a dictation stands and offers stop, cancel and
// copy. Tells the core once its page is ready, so a pending show can happen.
(function () {
  'use strict';
  const page = window.tavioPage;
  const state = document.getElementById('dictation-state');
  const show = (text) => () => { state.textContent = text; };

  page.listen('dictation:start', show('Listening'));
  page.listen('dictation:handsfree-start', show('Hands-free'));
  page.listen('dictation:processing', show('Transcribing'));
  page.listen('dictation:result', show('Done'));
  page.listen('widget:escape-pressed', () => page.call('dictation_cancel').catch(() => {}));
  page.onClick('dictation-stop', () => page.call('dictation_stop'));
  page.onClick('dictation-cancel', () => page.call('dictation_cancel'));
  page.onClick('dictation-copy', () => page.call('widget_copy_transcript'));
  page.call('widget_content_ready').catch(() => {});
})();
