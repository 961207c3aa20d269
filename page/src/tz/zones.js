// The time-zone picker's list and search: the platform's zones with their offsets for the present moment, and
// the country, alias, state and city-shortcut lookups over the tz tables.
import { COUNTRY_NAMES, COUNTRY_ZONES, ZONE_LINKS } from './tables.js';

export const COUNTRY_ALIASES = Object.freeze({
  usa: 'US',
  us: 'US',
  america: 'US',
  uae: 'AE',
  holland: 'NL',
  'ivory coast': 'CI',
  macedonia: 'MK',
  czechia: 'CZ',
  'cabo verde': 'CV',
  'south korea': 'KR',
  'north korea': 'KP',
  england: 'GB',
  scotland: 'GB',
  wales: 'GB',
  'northern ireland': 'GB',
  persia: 'IR',
});

const NEW_YORK = 'America/New_York';
const CHICAGO = 'America/Chicago';
const DENVER = 'America/Denver';
const LOS_ANGELES = 'America/Los_Angeles';

const statesOf = (zone, codes) => codes.split(' ').map((code) => [code, zone]);

export const US_STATE_ZONES = Object.freeze(
  Object.fromEntries([
    ...statesOf(NEW_YORK, 'ct de fl ga ky me md ma nh nj ny nc oh pa ri sc vt va wv dc'),
    ...statesOf(CHICAGO, 'al ar il ia ks la mn ms mo ne nd ok sd tn tx wi'),
    ...statesOf(DENVER, 'co mt nm ut wy'),
    ...statesOf(LOS_ANGELES, 'ca nv or wa'),
    ['az', 'America/Phoenix'],
    ['ak', 'America/Anchorage'],
    ['hi', 'Pacific/Honolulu'],
    ['id', 'America/Boise'],
    ['in', 'America/Indiana/Indianapolis'],
    ['mi', 'America/Detroit'],
  ]),
);

export const CITY_SHORTCUTS = Object.freeze({
  nyc: NEW_YORK,
  sf: LOS_ANGELES,
  philly: NEW_YORK,
  atl: NEW_YORK,
  kc: CHICAGO,
});

const DEFAULT_OFFSET = 'GMT+00:00';

/** The zone names that the release links together: every name maps to all names of its group, itself included. */
function linkGroups(links) {
  const groups = new Map();
  const groupOf = (name) => groups.get(name) ?? new Set([name]);
  for (const [a, b] of links) {
    const merged = new Set([...groupOf(a), ...groupOf(b)]);
    for (const name of merged) groups.set(name, merged);
  }
  return groups;
}

const LINKED = linkGroups(ZONE_LINKS);

/** The names that stand for the same zone in the release (an old spelling and its current one). */
export function linkedNames(zone) {
  return LINKED.get(zone) ?? new Set([zone]);
}

export function sameZone(a, b) {
  return a === b || linkedNames(a).has(b);
}

export const shownZoneName = (zone) => String(zone).replaceAll('_', ' ');

export function cityOf(zone) {
  const parts = String(zone).split('/');
  return shownZoneName(parts[parts.length - 1]);
}

/** "GMT+05:30" for the zone at `date`; "GMT" alone, no answer or a zone the platform refuses give "GMT+00:00". */
export function offsetLabel(zone, date = new Date()) {
  try {
    const part = new Intl.DateTimeFormat('en-US', { timeZone: zone, timeZoneName: 'longOffset' })
      .formatToParts(date)
      .find((p) => p.type === 'timeZoneName');
    const label = part?.value ?? '';
    return label === '' || label === 'GMT' ? DEFAULT_OFFSET : label;
  } catch {
    return DEFAULT_OFFSET;
  }
}

export function offsetMinutes(label) {
  const match = /^GMT([+-])(\d{2}):(\d{2})$/.exec(String(label));
  if (!match) return 0;
  const minutes = Number(match[2]) * 60 + Number(match[3]);
  return match[1] === '-' ? -minutes : minutes;
}

export function systemZone() {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || '';
  } catch {
    return '';
  }
}

/** The zones the platform knows; when it cannot list them, only its own zone. */
export function platformZones() {
  try {
    if (typeof Intl.supportedValuesOf === 'function') return Intl.supportedValuesOf('timeZone');
  } catch {
    // fall through to the system's zone
  }
  const own = systemZone();
  return own ? [own] : [];
}

export function zoneEntry(zone, date = new Date()) {
  const offset = offsetLabel(zone, date);
  return { zone, offset, minutes: offsetMinutes(offset), city: cityOf(zone) };
}

/** The picker's list: one entry per zone, sorted by offset, then by name in locale order. */
export function buildZoneList(zones, date = new Date()) {
  return zones
    .map((zone) => zoneEntry(zone, date))
    .sort((a, b) => a.minutes - b.minutes || a.zone.localeCompare(b.zone));
}

/** The tz names a query means beyond plain text: a US state code, a city shortcut, a country alias or name. */
export function matchZonesForQuery(query) {
  const wanted = String(query ?? '').trim().toLowerCase();
  const found = new Set();
  if (!wanted) return found;
  if (Object.hasOwn(US_STATE_ZONES, wanted)) found.add(US_STATE_ZONES[wanted]);
  if (Object.hasOwn(CITY_SHORTCUTS, wanted)) found.add(CITY_SHORTCUTS[wanted]);
  const addCountry = (code) => {
    for (const zone of COUNTRY_ZONES[code] ?? []) found.add(zone);
  };
  if (Object.hasOwn(COUNTRY_ALIASES, wanted)) addCountry(COUNTRY_ALIASES[wanted]);
  for (const [code, name] of Object.entries(COUNTRY_NAMES)) {
    if (name.toLowerCase().includes(wanted)) addCountry(code);
  }
  return found;
}

/**
 * The entries a query lists. A matched table zone counts under every name the release links to it, since the
 * platform may list a country's zone only by an older spelling ("Asia/Calcutta" for "Asia/Kolkata").
 */
export function filterZones(entries, query) {
  const wanted = String(query ?? '').trim().toLowerCase();
  if (!wanted) return entries;
  const matched = new Set();
  for (const zone of matchZonesForQuery(wanted)) for (const name of linkedNames(zone)) matched.add(name);
  return entries.filter(
    (e) =>
      e.zone.toLowerCase().includes(wanted) ||
      e.city.toLowerCase().includes(wanted) ||
      e.offset.toLowerCase().includes(wanted) ||
      matched.has(e.zone),
  );
}

/** The time in `zone` as "h:mm AM"; "--:--" when the platform cannot format that zone. */
export function zoneTime(zone, date = new Date()) {
  try {
    return new Intl.DateTimeFormat('en-US', { timeZone: zone, hour: 'numeric', minute: '2-digit', hour12: true }).format(
      date,
    );
  } catch {
    return '--:--';
  }
}

/** The zone the picker starts from: the member's, else the preferred one, else the system's, else UTC. */
export function currentZone(memberZone, preferredZone) {
  return memberZone || preferredZone || systemZone() || 'UTC';
}
