// Where each card of the toast stack stands. Cards are anchored at the stack's bottom; `lift` is how far a
// card's top edge ends above that bottom, and the card moves by its own height minus the lift.

export const VISIBLE_TOASTS = 3;
export const UNMEASURED_HEIGHT = 60;
const COLLAPSED_STEP = 16;
const EXPANDED_GAP = 8;
const SCALE_STEP = 0.05;

export function stackLayout(heights, expanded) {
  const n = heights.length;
  const h = heights.map((x) => (x > 0 ? x : UNMEASURED_HEIGHT));
  const newest = n ? h[n - 1] : 0;
  const cards = [];
  let newerSum = 0;
  for (let i = n - 1; i >= 0; i--) {
    const depth = n - 1 - i;
    const lift = expanded ? h[i] + newerSum + EXPANDED_GAP * depth : newest + COLLAPSED_STEP * depth;
    cards[i] = {
      hidden: i < n - VISIBLE_TOASTS,
      depth,
      lift,
      z: expanded ? 0 : -depth,
      scale: expanded ? 1 : 1 - SCALE_STEP * depth,
    };
    newerSum += h[i];
  }
  const height = cards.reduce((sum, card, i) => (card.hidden ? sum : sum + h[i]), 0);
  return { cards, height };
}

export function cardTransform(card) {
  return `translate3d(0, calc(100% - ${card.lift}px), ${card.z}px) scale(${card.scale})`;
}
