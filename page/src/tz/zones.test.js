import { describe, expect, test } from 'vitest';
import { COUNTRY_NAMES, COUNTRY_ZONES, TZ_RELEASE, ZONE_LINKS } from './tables.js';
import {
  buildZoneList,
  cityOf,
  currentZone,
  filterZones,
  matchZonesForQuery,
  offsetLabel,
  offsetMinutes,
  sameZone,
  shownZoneName,
  zoneEntry,
  zoneTime,
} from './zones.js';
import { timeZoneFailureText } from './useTimeZoneSave.js';

// A platform list in WebKit's spelling: old names where WebKit keeps them, and no America/Coyhaique.
const WEBKIT_LIST = [
  'America/Buenos_Aires',
  'America/Chicago',
  'America/Indianapolis',
  'America/Los_Angeles',
  'America/New_York',
  'America/North_Dakota/New_Salem',
  'America/Port_of_Spain',
  'America/Santiago',
  'Asia/Calcutta',
  'Asia/Colombo',
  'Asia/Katmandu',
  'Asia/Pyongyang',
  'Asia/Saigon',
  'Asia/Seoul',
  'Europe/Kiev',
  'Europe/London',
  'UTC',
];
// Mid-January: no zone of the list is on summer time.
const WINTER = new Date('2026-01-15T12:00:00Z');
const ENTRIES = buildZoneList(WEBKIT_LIST, WINTER);
const listed = (query) => filterZones(ENTRIES, query).map((e) => e.zone);

describe('tables of the pinned release', () => {
  test('names, zones and links as the release writes them', () => {
    expect(TZ_RELEASE).toMatch(/^20\d\d[a-z]$/);
    expect(Object.keys(COUNTRY_NAMES)).toHaveLength(249);
    expect(COUNTRY_NAMES.CI).toBe('Côte d’Ivoire');
    expect(COUNTRY_NAMES.TF).toBe('French S. Terr.');
    expect(COUNTRY_ZONES.CA.slice(-3)).toEqual(['America/Panama', 'America/Puerto_Rico', 'America/Phoenix']);
    expect(COUNTRY_ZONES.CA[0]).toBe('America/St_Johns');
    expect(COUNTRY_ZONES.BV).toEqual([]);
    expect(COUNTRY_ZONES.HM).toEqual([]);
    expect(COUNTRY_ZONES.CL).toContain('America/Coyhaique');
    expect(ZONE_LINKS).toContainEqual(['Asia/Kolkata', 'Asia/Calcutta']);
  });
});

describe('matchZonesForQuery', () => {
  test.each([
    ['', []],
    ['   ', []],
    ['tx', ['America/Chicago']],
    [' NYC ', ['America/New_York']],
    ['sf', ['America/Los_Angeles']],
    ['in', ['America/Indiana/Indianapolis']],
    ['south korea', ['Asia/Seoul']],
    ['korea', ['Asia/Pyongyang', 'Asia/Seoul']],
    ['england', ['Europe/London']],
    ['india', ['Asia/Kolkata']],
    ['ivory coast', ['Africa/Abidjan']],
  ])('%j', (query, included) => {
    const found = matchZonesForQuery(query);
    for (const zone of included) expect(found).toContain(zone);
    if (included.length === 0) expect(found.size).toBe(0);
  });

  test('a country alias adds exactly that country, a name search every country containing it', () => {
    expect([...matchZonesForQuery('south korea')]).toEqual(['Asia/Seoul']);
    expect([...matchZonesForQuery('usa')]).toEqual(COUNTRY_ZONES.US);
  });
});

describe('filtering the platform list', () => {
  test.each([
    ['tx', ['America/Chicago']],
    ['nyc', ['America/New_York']],
    ['korea', ['Asia/Pyongyang', 'Asia/Seoul']],
    ['south korea', ['Asia/Seoul']],
    ['england', ['Europe/London']],
    ['+05:30', ['Asia/Calcutta', 'Asia/Colombo']],
    // India by its old spelling; Indianapolis contains the text itself.
    ['india', ['America/Indianapolis', 'Asia/Calcutta']],
    ['vietnam', ['Asia/Saigon']],
    ['ukraine', ['Europe/Kiev']],
    ['nepal', ['Asia/Katmandu']],
    ['argentina', ['America/Buenos_Aires']],
    ['port of spain', ['America/Port_of_Spain']],
    ['zzz', []],
  ])('%j lists %j', (query, zones) => {
    expect(listed(query).sort()).toEqual([...zones].sort());
  });

  test('an empty query lists everything, in offset order then by name', () => {
    expect(listed('  ')).toHaveLength(WEBKIT_LIST.length);
    expect(ENTRIES.map((e) => e.zone)).toEqual([
      'America/Los_Angeles',
      'America/Chicago',
      'America/North_Dakota/New_Salem',
      'America/Indianapolis',
      'America/New_York',
      'America/Port_of_Spain',
      'America/Buenos_Aires',
      'America/Santiago',
      'Europe/London',
      'UTC',
      'Europe/Kiev',
      'Asia/Calcutta',
      'Asia/Colombo',
      'Asia/Katmandu',
      'Asia/Saigon',
      'Asia/Pyongyang',
      'Asia/Seoul',
    ]);
  });

  test('a chosen name and its linked spelling are the same zone', () => {
    expect(sameZone('Asia/Kolkata', 'Asia/Calcutta')).toBe(true);
    expect(sameZone('Asia/Calcutta', 'Asia/Kolkata')).toBe(true);
    expect(sameZone('Asia/Kolkata', 'Asia/Colombo')).toBe(false);
  });
});

describe('zone entries', () => {
  test.each([
    ['America/North_Dakota/New_Salem', 'New Salem'],
    ['America/Argentina/Buenos_Aires', 'Buenos Aires'],
    ['America/Port_of_Spain', 'Port of Spain'],
    ['UTC', 'UTC'],
  ])('city of %s', (zone, city) => {
    expect(cityOf(zone)).toBe(city);
  });

  test('shown names turn every underscore into a blank', () => {
    expect(shownZoneName('America/Port_of_Spain')).toBe('America/Port of Spain');
  });

  test.each([
    ['GMT+05:30', 330],
    ['GMT-03:00', -180],
    ['GMT+00:00', 0],
    ['GMT+5:30', 0],
    ['GMT', 0],
    ['UTC+01:00', 0],
    ['', 0],
  ])('offset minutes of %j', (label, minutes) => {
    expect(offsetMinutes(label)).toBe(minutes);
  });

  test('offsets, and zones the platform cannot format', () => {
    expect(offsetLabel('Asia/Kathmandu', WINTER)).toBe('GMT+05:45');
    expect(offsetLabel('UTC', WINTER)).toBe('GMT+00:00');
    expect(offsetLabel('Mars/Olympus_Mons', WINTER)).toBe('GMT+00:00');
    expect(zoneEntry('Mars/Olympus_Mons', WINTER)).toEqual({
      zone: 'Mars/Olympus_Mons',
      offset: 'GMT+00:00',
      minutes: 0,
      city: 'Olympus Mons',
    });
    expect(zoneTime('Mars/Olympus_Mons', WINTER)).toBe('--:--');
    expect(zoneTime('Asia/Kolkata', WINTER)).toBe('5:30 PM');
  });

  test('the current zone: member, then preferred, then the system', () => {
    expect(currentZone('Asia/Kolkata', 'Europe/Paris')).toBe('Asia/Kolkata');
    expect(currentZone('', 'Europe/Paris')).toBe('Europe/Paris');
    expect(currentZone('', '')).toBe(Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC');
  });
});

describe('saving failures', () => {
  test.each([
    ['Unknown timezone', 'Unknown timezone'],
    ['', 'Could not save your timezone.'],
    [{ code: 500 }, 'Could not save your timezone.'],
    [new Error('"set_member_timezone" did not respond within 25s'), 'Could not save your timezone.'],
    [null, 'Could not save your timezone.'],
  ])('%j shows %j', (failure, text) => {
    expect(timeZoneFailureText(failure)).toBe(text);
  });
});
