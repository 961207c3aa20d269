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

/** The member's time zone with its clock, and a searchable list of every zone the platform knows. */
export default function TimeZonePicker({ value, onSelect, saving }) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [now, setNow] = useState(nowMs);
  const root = useRef(null);
  const listId = useId();

  // Offsets are those of the moment the picker was built; the list is not rebuilt while it lives.
  const zones = useMemo(() => buildZoneList(platformZones(), new Date(nowMs())), []);
  const current = zoneEntry(value, new Date(now));
  const shown = useMemo(() => filterZones(zones, query), [zones, query]);

  useEffect(() => {
    const timer = setInterval(() => setNow(nowMs()), CLOCK_REFRESH_MS);
    return () => clearInterval(timer);
  }, []);

  const close = () => {
    setOpen(false);
    setQuery('');
  };

  useEffect(() => {
    if (!open) return undefined;
    const onPointer = (event) => {
      if (root.current && !root.current.contains(event.target)) close();
    };
    const onKey = (event) => {
      if (event.key === 'Escape') close();
    };
    document.addEventListener('pointerdown', onPointer);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPointer);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const choose = (zone) => {
    close();
    if (!sameZone(zone, value)) onSelect(zone);
  };

  return (
    <div className="tz-picker" ref={root}>
      <button
        type="button"
        className="tz-trigger"
        disabled={saving}
        title={`Timezone: ${value} (${current.offset}) - your day boundaries are resolved in this zone`}
        aria-label={`Timezone: ${value}. Change`}
        aria-expanded={open}
        onClick={() => {
          if (open) close();
          else {
            setNow(nowMs());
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
            value={query}
            onChange={(event) => setQuery(event.target.value)}
          />
          {shown.length === 0 ? (
            <p className="tz-empty">No timezone matches that.</p>
          ) : (
            <ul className="tz-list" role="listbox" id={listId} aria-label="Timezones">
              {shown.map((entry) => (
                <li
                  key={entry.zone}
                  role="option"
                  tabIndex={-1}
                  aria-selected={sameZone(entry.zone, value)}
                  data-zone={entry.zone}
                  onClick={() => choose(entry.zone)}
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
