import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import Icon from '../app/Icon.jsx';
import { cardTransform, stackLayout } from './layout.js';

const ICONS = { success: 'check', warning: 'warn', error: 'error', message: 'info' };
const ENTRY_TRANSFORM = 'translate3d(0, 100%, 150px) scale(1)';

function ToastCard({ toast, card, entered, onRemove, onMeasured }) {
  const ref = useRef(null);
  useLayoutEffect(() => {
    const height = ref.current?.offsetHeight;
    if (height && height !== toast.measuredHeight) onMeasured(toast, height);
  });
  const classes = `ov-toast-card ${toast.type} ${card.hidden ? 'hidden' : 'visible'}`;
  return (
    <li
      ref={ref}
      className={classes}
      data-toast-id={toast.id}
      style={{ transform: entered ? cardTransform(card) : ENTRY_TRANSFORM, zIndex: 100 - card.depth }}
      aria-hidden={card.hidden || undefined}
    >
      <span className="ov-toast-icon">
        <Icon name={ICONS[toast.type]} />
      </span>
      <span className="ov-toast-text">{toast.text}</span>
      <button
        type="button"
        className="ov-toast-dismiss"
        title="Dismiss"
        aria-label="Dismiss"
        onClick={() => onRemove(toast.id)}
      >
        <Icon name="close" />
      </button>
      <span className="ov-toast-bar" style={{ animationDuration: `${toast.remaining}ms` }} />
    </li>
  );
}

export default function Toaster({ store }) {
  const [toasts, setToasts] = useState(() => [...store.toasts]);
  const [entered, setEntered] = useState(() => new Set());
  const [expanded, setExpanded] = useState(false);
  const [, setMeasureTick] = useState(0);

  useEffect(() => store.subscribe((list) => setToasts([...list])), [store]);

  // With the last card gone the pointer can no longer leave the stack, so it collapses by itself.
  useEffect(() => {
    if (!toasts.length) setExpanded(false);
  }, [toasts.length]);

  // A new card is drawn once in its entry position and marked entered on the next frame, so it slides in.
  useEffect(() => {
    const waiting = toasts.filter((t) => !entered.has(t.id));
    if (!waiting.length) return undefined;
    const frame = requestAnimationFrame(() =>
      setEntered((prev) => {
        const next = new Set(prev);
        waiting.forEach((t) => next.add(t.id));
        return next;
      }),
    );
    return () => cancelAnimationFrame(frame);
  }, [toasts, entered]);

  const onMeasured = (toast, height) => {
    toast.measuredHeight = height;
    setMeasureTick((n) => n + 1);
  };

  const layout = stackLayout(
    toasts.map((t) => t.measuredHeight),
    expanded,
  );

  const enter = () => {
    setExpanded(true);
    store.toasts.forEach((t) => t.pause());
  };
  const leave = () => {
    setExpanded(false);
    store.toasts.forEach((t) => t.resume());
  };

  return (
    <ol
      className={`ov-toaster${expanded ? ' expanded' : ''}`}
      style={{ height: `${layout.height}px` }}
      onPointerEnter={enter}
      onPointerLeave={leave}
      aria-live="polite"
    >
      {toasts.map((t, i) => (
        <ToastCard
          key={t.id}
          toast={t}
          card={layout.cards[i]}
          entered={entered.has(t.id)}
          onRemove={(id) => store.remove(id)}
          onMeasured={onMeasured}
        />
      ))}
    </ol>
  );
}
