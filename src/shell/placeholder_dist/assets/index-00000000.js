const pending = new Map();
let next = 1;
window.__quindle_bridge_answer = (id, ok, value) => {
  const call = pending.get(id);
  if (!call) return;
  pending.delete(id);
  ok ? call.resolve(value) : call.reject(String(value));
};
function invoke(name, args = {}) {
  const id = next++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    window.webkit.messageHandlers.quindle.postMessage(JSON.stringify({ id, name, args }));
  });
}
invoke('get_config').then(
  (config) => { document.getElementById('save-path').value = config.save_path ?? ''; },
  (error) => { document.getElementById('sync-status').textContent = 'Could not load settings: ' + error; });
