// A session action from the click to its answer.
import { failureText } from '../bridge.js';

const ignore = () => {};

/**
 * The runner of the session buttons' actions. The answer is the action's outcome: once it is in, `onSuccess`
 * takes the state it names and the buttons are the member's again, while the reads that follow run on their own,
 * so that a slow service never holds the buttons back. After a failure the buttons wait for the settling reads
 * (`settling.start()`), as the action may still have reached the service. A rejection anywhere in between shows
 * the fixed text, never the rejection itself, save the page's own time-out, which says so in words.
 */
export function createActionRunner({ invoke, setBusy, setActionError, fail, refreshAll, settling }) {
  return async (command, args, failedText, onSuccess) => {
    settling.stop();
    setBusy(true);
    setActionError('');
    try {
      const result = await invoke(command, args);
      if (result?.success === true) {
        onSuccess(result);
        refreshAll().catch(ignore);
      } else {
        fail(result?.error || failedText);
        await settling.start();
      }
    } catch (failure) {
      fail(failureText(failure, failedText));
      await settling.start();
    } finally {
      setBusy(false);
    }
  };
}
