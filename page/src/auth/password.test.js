import { describe, expect, test } from 'vitest';
import { isSimplePattern, passwordChecks, passwordStrength } from './password.js';

describe('isSimplePattern', () => {
  test.each([
    ['', false],
    ['QwErTy!9z', true], // six of the top keyboard row, any case
    ['xqwertx!9A', false], // only five of them in a row
    ['Good#pass2024', false],
    ['abcdef', true],
    ['9edcba8', false], // five backwards
    ['zyxwvu', true],
    ['P@345678x', true], // a run of six digits
    ['87654!a', false],
    ['ASDFGHk', true],
    ['zxcvbnm', true],
    ['xcvbn', false],
    ['aaaa', true], // four identical characters and nothing else
    ['aaa', false],
    ['!!!!!!Secure9', true], // starts with six identical characters
    ['!!!!!Secure9', false],
    ['Ab1!Ab1!Ab1!', false],
  ])('%j → %s', (password, simple) => expect(isSimplePattern(password)).toBe(simple));
});

describe('strength meter', () => {
  const score = (password, confirmation) => {
    const checks = passwordChecks(password, confirmation);
    const strength = passwordStrength(checks);
    return [strength.passed, strength.tone, strength.word, checks.filter((c) => !c.passed).map((c) => c.label)];
  };

  test.each([
    ['exactly 10 characters, every class, matching', 'Tr0ub4dor!', 'Tr0ub4dor!', [7, 'good', 'Strong', []]],
    ['the same with an empty confirmation', 'Tr0ub4dor!', '', [6, 'warning', 'Almost there', ['Passwords match']]],
    [
      'a simple pattern otherwise strong',
      'Qwerty#2024',
      'Qwerty#2024',
      [6, 'warning', 'Almost there', ['Not a simple pattern']],
    ],
    [
      'nine characters',
      'Tr0ub4do!',
      'Tr0ub4do!',
      [6, 'warning', 'Almost there', ['At least 10 characters']],
    ],
    [
      'three checks is weak',
      'longpasswordhere',
      'other',
      [3, 'bad', 'Weak', ['An uppercase letter', 'A number', 'A special character', 'Passwords match']],
    ],
    [
      'mismatch',
      'longpassword1',
      'longpassword2',
      [4, 'warning', 'Almost there', ['An uppercase letter', 'A special character', 'Passwords match']],
    ],
    [
      'empty',
      '',
      '',
      [
        0,
        'bad',
        'Weak',
        [
          'At least 10 characters',
          'An uppercase letter',
          'A lowercase letter',
          'A number',
          'A special character',
          'Not a simple pattern',
          'Passwords match',
        ],
      ],
    ],
  ])('%s', (_, password, confirmation, expected) => expect(score(password, confirmation)).toEqual(expected));
});
