// Desktop notifications. Permission is settled once per page life: a decision the web view already holds
// counts as it stands; while it is undecided the window shell's notification plug-in is asked, and a grant
// there means every notification goes through the plug-in, which hands it to the desktop's notification
// service. Only when the plug-in does not grant is the web view's own permission requested.
import { SHELL, invokeShell } from '../bridge.js';

export function createDesktopNotifier({ getApi = () => globalThis.Notification, shell = invokeShell } = {}) {
  let phase = 'unchecked'; // 'unchecked' | 'checking' | 'done'
  let road = null; // null (no permission) | 'web' | 'shell'

  async function chooseRoad() {
    const api = getApi();
    const decided = api?.permission;
    if (decided === 'granted') return 'web';
    if (decided === 'denied') return null;
    try {
      if ((await shell(SHELL.notificationGranted)) === true) return 'shell';
    } catch {
      // no plug-in answer: the web view is asked below
    }
    if (!api) return null;
    return (await api.requestPermission()) === 'granted' ? 'web' : null;
  }

  return async function notifyDesktop(title, body) {
    try {
      if (phase === 'checking') return false;
      if (phase === 'unchecked') {
        phase = 'checking';
        try {
          road = await chooseRoad();
        } catch {
          road = null;
        }
        phase = 'done';
      }
      if (road === 'shell') {
        await shell(SHELL.notify, { title: String(title), body: String(body) });
        return true;
      }
      if (road !== 'web') return false;
      const Api = getApi();
      new Api(String(title), { body: String(body), silent: true });
      return true;
    } catch {
      return false;
    }
  };
}

export const notifyDesktop = createDesktopNotifier();
