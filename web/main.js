// The main window: its own title bar (the window has no native frame), the recording devices,
// the recording controls and a log of the core's events.
(function () {
  'use strict';
  const page = window.tavioPage;
  const kSystemDefault = '__SYSTEM_DEFAULT__';
  const $ = (id) => document.getElementById(id);

  function wireTitleBar() {
    const bar = $('title-bar');
    bar.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || e.target.closest('button')) return;
      if (e.detail === 2) {
        page.call('plugin:window|toggle_maximize').catch(() => {});
      } else {
        page.call('plugin:window|start_dragging').catch(() => {});
      }
    });
    page.onClick('minimize', () => page.call('plugin:window|minimize'));
    page.onClick('maximize', () => page.call('plugin:window|toggle_maximize'));
    page.onClick('close', () => page.call('plugin:window|close'));
  }

  function fill(select, devices) {
    select.replaceChildren();
    const fallback = document.createElement('option');
    fallback.value = kSystemDefault;
    fallback.textContent = 'System default';
    select.append(fallback);
    for (const device of devices || []) {
      const option = document.createElement('option');
      option.value = device.name;
      option.textContent = (device.display_name || device.name) + (device.is_default ? ' (default)' : '');
      select.append(option);
    }
  }

  async function refreshDevices() {
    const list = await page.envelope('get_available_audio_devices');
    fill($('input-device'), list && list.input_devices);
    fill($('output-device'), list && list.output_devices);
  }

  async function showState() {
    $('recording-state').textContent = (await page.envelope('get_recording_state')) || '';
  }

  function wireRecording() {
    const action = (command) => async () => {
      await page.envelope(command, { params: {} });
      await showState();
    };
    page.onClick('refresh-devices', refreshDevices);
    page.onClick('start', async () => {
      const path = await page.envelope('start_recording', {
        params: {
          recording_devices: {
            input_device_name: $('input-device').value || kSystemDefault,
            output_device_name: $('output-device').value || kSystemDefault,
          },
          session_id: $('session-id').value,
        },
      });
      page.log('recording to ' + path);
      await showState();
    });
    page.onClick('pause', action('pause_recording'));
    page.onClick('resume', action('resume_recording'));
    page.onClick('stop', action('stop_recording'));
  }

  function wireEvents() {
    page.listen('AUDIO_LEVELS', (e) => {
      const p = e.payload || {};
      $('levels').textContent = (p.source || '') + ' ' + (p.levels || []).map((l) => Number(l).toFixed(2)).join(' ');
    });
    for (const name of ['ERROR', 'dictation:result', 'quorvelle:state_changed', 'session_engine:task_failed',
                        'gdt-patient-received', 'overlay-shown', 'overlay-hidden']) {
      page.listen(name, (e) => page.log(e.event + ' ' + page.describe(e.payload)));
    }
  }

  wireTitleBar();
  wireRecording();
  wireEvents();
  refreshDevices().catch(() => {});
  document.body.dataset.ready = 'true';
})();
