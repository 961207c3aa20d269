// Saving the member's time zone: the service first, then the copies and the figures that hang on the day
// boundary. A refused choice also raises an error toast, since nothing else on the home view shows the
// action error and the old zone simply stays.
import { useCallback, useRef, useState } from 'react';
import { invokeWithTimeout } from '../bridge.js';
import { toast } from '../toast/toast.js';

const FALLBACK = 'Could not save your timezone.';
const ignore = () => {};

/** The host's own text when it gave one, else the fixed text. */
export function timeZoneFailureText(failure) {
  return typeof failure === 'string' && failure !== '' ? failure : FALLBACK;
}

export function useTimeZoneSave(agent) {
  const [saving, setSaving] = useState(false);
  const running = useRef(false);
  const { setActionError, zoneAccepted, loadMemberProfile } = agent;
  const { loadMemberLimits, loadProjectBudget, loadTaskTracking, loadDashboard } = agent;

  const saveTimeZone = useCallback(
    async (zone) => {
      if (running.current) return;
      running.current = true;
      setSaving(true);
      setActionError('');
      try {
        await invokeWithTimeout('set_member_timezone', { timezone: zone });
        zoneAccepted(zone);
        await loadMemberProfile().catch(ignore);
        await Promise.all([loadMemberLimits(), loadProjectBudget(), loadTaskTracking(), loadDashboard()]).catch(ignore);
      } catch (failure) {
        const text = timeZoneFailureText(failure);
        setActionError(text);
        toast.error(text);
      } finally {
        running.current = false;
        setSaving(false);
      }
    },
    [setActionError, zoneAccepted, loadMemberProfile, loadMemberLimits, loadProjectBudget, loadTaskTracking, loadDashboard],
  );

  return { saving, saveTimeZone };
}
