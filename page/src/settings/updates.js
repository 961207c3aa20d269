// The update flow: a check at start (quiet) and from the title bar (with toasts), the download of what was
// found, and the install with a restart once no session is open. The updater lives in the window shell; its
// operations answer null or the found update ({version, currentVersion, notes}).

export const UPDATE_OPS = Object.freeze({
  check: 'updater:check',
  download: 'updater:download',
  install: 'updater:install',
  restart: 'process:restart',
});

/**
 * `shell(operation, args)` calls a window-shell operation; `onChecking(flag)` reports the checking state.
 * Installing is refused until `setInstallAllowed(true)`: the page says so only once it has read the session
 * state, so a check that answers before the first refresh can't restart the agent in a running session.
 */
export function createUpdateFlow({ shell, toast, log = console.error, onChecking = () => {} }) {
  let pending = null;
  let checking = false;
  let installAllowed = false;
  let installing = false;

  async function installPending() {
    if (!pending || !installAllowed || installing) return;
    pending = null;
    installing = true;
    try {
      await shell(UPDATE_OPS.install);
      await shell(UPDATE_OPS.restart);
    } catch (err) {
      log('update install failed', err);
    } finally {
      installing = false;
    }
  }

  async function check(manual) {
    if (checking) return;
    checking = true;
    onChecking(true);
    try {
      const update = pending ?? (await shell(UPDATE_OPS.check));
      if (!update) {
        if (manual) toast.message("You're up to date");
        return;
      }
      if (update !== pending) {
        await shell(UPDATE_OPS.download, { version: update.version });
        pending = update;
      }
      if (installAllowed) await installPending();
      else if (manual) toast.message('Update ready - it will install when you stop the timer');
    } catch (err) {
      log('update check failed', err);
      if (manual) toast.error("Couldn't check for updates. Try again later.");
    } finally {
      checking = false;
      onChecking(false);
    }
  }

  function setInstallAllowed(allowed) {
    installAllowed = Boolean(allowed);
    if (installAllowed) installPending();
  }

  return { check, setInstallAllowed, pending: () => pending };
}
