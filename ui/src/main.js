import { emit, getVersion, invoke, setWindowTitle } from './bridge.js';

async function start() {
  const version = await getVersion();
  await setWindowTitle(`VORN Hub — Review and manage your VORN system apps and data  •  v${version}`);
  document.getElementById('app').textContent = await invoke('greet', { name: 'VORN Hub' });
  await emit('frontend-ready');
}

start().catch((e) => console.error(e));
