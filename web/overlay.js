// The automation overlay: says that the assistant is in control and lets the user end it.
(function () {
  'use strict';
  const page = window.tavioPage;
  const banner = document.getElementById('agent-banner');
  banner.addEventListener('mousedown', (e) => {
    if (e.button === 0 && !e.target.closest('button')) page.call('plugin:window|start_dragging').catch(() => {});
  });
  page.onClick('agent-stop', () => page.call('plugin:rpa|overlay_exit_agent_mode'));
})();
