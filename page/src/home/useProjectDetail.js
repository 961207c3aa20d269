// The project-level panel's data: the project's recent screenshots and this week's top apps. A request
// counter drops answers meant for a project or mode that has since changed.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invokeWithTimeout } from '../bridge.js';
import { useScreenshotImages } from '../screenshots/useScreenshotImages.js';

export const SCREENSHOT_COUNT = 12;
export const EMPTY_BREAKDOWN = Object.freeze({ apps: [], totalSeconds: 0, appCount: 0, shownSeconds: 0 });

const breakdownOf = (answer) =>
  answer && typeof answer === 'object' && Array.isArray(answer.apps) ? answer : EMPTY_BREAKDOWN;

export function useProjectDetail({ signedIn, projectLevelTracking, selectedProjectId }) {
  const [shots, setShots] = useState([]);
  const [breakdown, setBreakdown] = useState(EMPTY_BREAKDOWN);
  const [selectedShot, setSelectedShot] = useState(null);
  const [loading, setLoading] = useState(false);
  const { fetchImage, imageOf } = useScreenshotImages();
  const request = useRef(0);

  useEffect(() => {
    const current = ++request.current;
    setSelectedShot(null);
    if (!signedIn || !projectLevelTracking || !selectedProjectId) {
      setShots([]);
      setBreakdown(EMPTY_BREAKDOWN);
      setLoading(false);
      return;
    }
    setLoading(true);
    const fresh = () => current === request.current;
    const list = invokeWithTimeout('get_my_screenshots', { limit: SCREENSHOT_COUNT, projectId: selectedProjectId })
      .catch(() => [])
      .then((answer) => {
        if (!fresh()) return;
        const items = Array.isArray(answer) ? answer : [];
        setShots(items);
        const first = items[0]?.id;
        if (first) {
          setSelectedShot(first);
          fetchImage(first, { wanted: fresh });
        }
      });
    const apps = invokeWithTimeout('get_project_app_breakdown', { projectId: selectedProjectId })
      .catch(() => null)
      .then((answer) => {
        if (fresh()) setBreakdown(breakdownOf(answer));
      });
    Promise.allSettled([list, apps]).then(() => {
      if (fresh()) setLoading(false);
    });
  }, [signedIn, projectLevelTracking, selectedProjectId, fetchImage]);

  const shown = useRef(selectedShot);
  shown.current = selectedShot;
  const selectShot = useCallback(
    (id) => {
      setSelectedShot(id);
      fetchImage(id, { keep: [shown.current].filter(Boolean) });
    },
    [fetchImage],
  );

  const image = imageOf(selectedShot);
  return { shots, breakdown, selectedShot, selectShot, loading, imageUrl: image.url, imageFailed: image.failed };
}
