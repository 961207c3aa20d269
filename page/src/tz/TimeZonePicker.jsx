import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { LineSvg } from '../app/Icon.jsx';
import { nowMs } from '../clock.js';
import { buildZoneList, filterZones, platformZones, sameZone, shownZoneName, zoneEntry, zoneTime } from './zones.js';
import './picker.css';

const CLOCK_REFRESH_MS = 30000;

function Globe() {
  return (
    <LineSvg>
      <path d="M10 2.5a7.5 7.5 0 1 0 0 15 7.5 7.5 0 0 0 0-15zM2.5 10h15M10 2.5c2 2.1 3 4.6 3 7.5s-1 5.4-3 7.5c-2-2.1-3-4.6-3-7.5s1-5.4 3-7.5z" />
    </LineSvg>
  );
}

function ClockLine({ entry, now }) {
  return (
    <span className="tz-clock">
      <Globe />
      <span className="tz-time">{zoneTime(entry.zone, new Date(now))}</span>
      <span className="tz-where">
        {entry.city} · {entry.offset}
      </span>
    </span>
  );
}

// The index a key moves the active option to among `count` options (-1: none active yet).
function movedIndex(key, index, count) {
  if (count === 0) return -1;
  if (key === 'ArrowDown') return index < 0 ? 0 : Math.min(count - 1, index + 1);
  if (key === 'ArrowUp') return index < 0 ? count - 1 : Math.max(0, index - 1);
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return index;
}

/**
 * The member's time zone with its clock, and a searchable list of every zone the platform knows. From the
 * keyboard: the search field keeps focus, the arrow keys move through the matches, Enter chooses, Escape
 * closes, and Tab closes the menu on its way out.
 */
export default function TimeZonePicker({ value, onSelect, saving }) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(null); // the zone the keyboard is on
  const [now, setNow] = useState(nowMs);
  const root = useRef(null);
  const trigger = useRef(null);
  const list = useRef(null);
  const listId = useId();

  // Offsets are those of the moment the picker was built; the list is not rebuilt while it lives.
  const zones = useMemo(() => buildZoneList(platformZones(), new Date(nowMs())), []);
  const current = zoneEntry(value, new Date(now));
  const shown = useMemo(() => filterZones(zones, query), [zones, query]);
  const activeIndex = active === null ? -1 : shown.findIndex((entry) => entry.zone === active);

  useEffect(() => {
    const timer = setInterval(() => setNow(nowMs()), CLOCK_REFRESH_MS);
    return () => clearInterval(timer);
  }, []);

  const close = (returnFocus) => {
    setOpen(false);
    setQuery('');
    setActive(null);
    if (returnFocus) trigger.current?.focus();
  };

  useEffect(() => {
    if (!open) return undefined;
    const onPointer = (event) => {
      if (root.current && !root.current.contains(event.target)) close(false);
    };
    const onKey = (event) => {
      if (event.key === 'Escape') close(true);
    };
    document.addEventListener('pointerdown', onPointer);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPointer);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  // The active option stays in sight as the keys move it.
  useEffect(() => {
    if (activeIndex < 0) return;
    list.current?.children[activeIndex]?.scrollIntoView({ block: 'nearest' });
  }, [activeIndex]);

  const choose = (zone, returnFocus) => {
    close(returnFocus);
    if (!sameZone(zone, value)) onSelect(zone);
  };

  const onSearchKey = (event) => {
    if (event.key === 'Tab') {
      close(false);
      return;
    }
    if (event.key === 'Enter') {
      event.preventDefault();
      if (activeIndex >= 0) choose(shown[activeIndex].zone, true);
      return;
    }
    const moved = movedIndex(event.key, activeIndex, shown.length);
    if (moved === activeIndex) return;
    event.preventDefault();
    setActive(shown[moved].zone);
  };

  const onQuery = (text) => {
    setQuery(text);
    // Typing puts the keyboard on the first match.
    setActive(text.trim() ? (filterZones(zones, text)[0]?.zone ?? null) : null);
  };

  return (
    <div className="tz-picker" ref={root}>
      <button
        ref={trigger}
        type="button"
        className="tz-trigger"
        disabled={saving}
        title={`Timezone: ${value} (${current.offset}) - your day boundaries are resolved in this zone`}
        aria-label={`Timezone: ${value}. Change`}
        aria-expanded={open}
        onClick={() => {
          if (open) close(false);
          else {
            setNow(nowMs());
            setActive(zones.some((entry) => entry.zone === value) ? value : null);
            setOpen(true);
          }
        }}
      >
        <ClockLine entry={current} now={now} />
      </button>
      {open && (
        <div className="tz-menu" role="dialog" aria-label="Choose a timezone">
          <ClockLine entry={current} now={now} />
          <input
            type="search"
            className="tz-search"
            autoFocus
            placeholder="Search city, country or offset"
            aria-controls={listId}
            aria-activedescendant={activeIndex >= 0 ? `${listId}-${activeIndex}` : undefined}
            value={query}
            onChange={(event) => onQuery(event.target.value)}
            onKeyDown={onSearchKey}
          />
          {shown.length === 0 ? (
            <p className="tz-empty">No timezone matches that.</p>
          ) : (
            <ul className="tz-list" role="listbox" id={listId} aria-label="Timezones" ref={list}>
              {shown.map((entry, index) => (
                <li
                  key={entry.zone}
                  id={`${listId}-${index}`}
                  role="option"
                  tabIndex={-1}
                  className={index === activeIndex ? 'active' : undefined}
                  aria-selected={sameZone(entry.zone, value)}
                  data-zone={entry.zone}
                  onClick={() => choose(entry.zone, false)}
                >
                  <span className="tz-name">{shownZoneName(entry.zone)}</span>
                  <span className="tz-offset">{entry.offset}</span>
                </li>
              ))}
            </ul>
          )}
          <p className="tz-note">Changing this re-dates work already tracked today.</p>
        </div>
      )}
    </div>
  );
}
