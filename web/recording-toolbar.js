// The recording toolbar: pause, resume and stop the running recording. It may call the
// application's commands only (no plugin command, not even events).
(function () {
  'use strict';
  const page = window.tavioPage;
  const state = document.getElementById('toolbar-state');
  const action = (command) => async () => {
    await page.envelope(command, { params: {} });
    state.textContent = (await page.envelope('get_recording_state')) || '';
  };
  page.onClick('toolbar-pause', action('pause_recording'));
  page.onClick('toolbar-resume', action('resume_recording'));
  page.onClick('toolbar-stop', action('stop_recording'));
})();
