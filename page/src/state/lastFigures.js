// What the panels draw of the polled records. The read commands answer null for every failure, and the
// stored answers keep that null; drawn as no data, an outage or one failed poll would blank the figures while
// the clock runs on. So a panel draws, after a null, the last figures this page had for the same subject; a
// subject never answered keeps its empty form.

/** The last figures per subject; `forget` starts afresh (a sign-out: the next member's figures are theirs). */
export function createLastFigures() {
  const kept = new Map();
  return {
    /** The figures to draw of `subject` whose latest answer is `answer`. */
    shown(subject, answer) {
      if (answer != null) {
        kept.set(subject, answer);
        return answer;
      }
      return kept.has(subject) ? kept.get(subject) : answer;
    },
    forget() {
      kept.clear();
    },
  };
}
