import { allowanceText } from './useTracking.js';

/** The idle-stop and limit notes under the home page's panels. */
export default function Banners({ idleStage, taskTracking }) {
  const stage = Number(idleStage) || 0;
  return (
    <>
      {stage >= 3 && (
        <p className={`page-idle-banner stage-${stage}`}>
          Timer stopped after being idle longer than this project allows. The idle time was removed from your hours.
        </p>
      )}
      {taskTracking?.limitReached === true && <p className="page-limit-banner">{allowanceText(taskTracking)}</p>}
    </>
  );
}
