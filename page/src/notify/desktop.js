// Desktop notifications through the web notification interface, which the window shell hands to the
// desktop's notification service. Permission is settled once per page life.

export function createDesktopNotifier(getApi = () => globalThis.Notification) {
  let phase = 'unchecked'; // 'unchecked' | 'checking' | 'done'
  let granted = false;

  async function checkPermission() {
    const api = getApi();
    if (!api) return false;
    if (api.permission === 'granted') return true;
    if (api.permission === 'denied') return false;
    // Undecided: ask once, and take only an explicit grant.
    return (await api.requestPermission()) === 'granted';
  }

  return async function notifyDesktop(title, body) {
    try {
      if (phase === 'checking') return false;
      if (phase === 'unchecked') {
        phase = 'checking';
        try {
          granted = await checkPermission();
        } catch {
          granted = false;
        }
        phase = 'done';
      }
      if (!granted) return false;
      const Api = getApi();
      new Api(String(title), { body: String(body), silent: true });
      return true;
    } catch {
      return false;
    }
  };
}

export const notifyDesktop = createDesktopNotifier();
