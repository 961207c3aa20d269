// Password advice for the account form. It only informs: the service decides what it accepts, and the form
// sends whatever the member typed.

export const SIMPLE_SEQUENCES = Object.freeze([
  'abcdefghijklmnopqrstuvwxyz',
  'zyxwvutsrqponmlkjihgfedcba',
  '0123456789',
  '9876543210',
  'qwertyuiop',
  'asdfghjkl',
  'zxcvbnm',
]);

const SHORTEST_RUN = 6;

/** A run of six or more from the alphabet, the digits or a keyboard row, or one character repeated. */
export function isSimplePattern(password) {
  if (!password) return false;
  const lower = password.toLowerCase();
  for (const sequence of SIMPLE_SEQUENCES) {
    for (let length = sequence.length; length >= SHORTEST_RUN; length--) {
      for (let start = 0; start + length <= sequence.length; start++) {
        if (lower.includes(sequence.slice(start, start + length))) return true;
      }
    }
  }
  if (/(.)\1{5}/su.test(password)) return true;
  const chars = [...password];
  return chars.length >= 4 && chars.every((c) => c === chars[0]);
}

/** The checks in the order the form lists them. */
export function passwordChecks(password, confirmation) {
  return [
    { label: 'At least 10 characters', passed: password.length >= 10 },
    { label: 'An uppercase letter', passed: /[A-Z]/.test(password) },
    { label: 'A lowercase letter', passed: /[a-z]/.test(password) },
    { label: 'A number', passed: /[0-9]/.test(password) },
    { label: 'A special character', passed: /[^A-Za-z0-9]/.test(password) },
    { label: 'Not a simple pattern', passed: password !== '' && !isSimplePattern(password) },
    { label: 'Passwords match', passed: password !== '' && confirmation !== '' && password === confirmation },
  ];
}

/** How many checks pass, and the meter's tone and word for that many. */
export function passwordStrength(checks) {
  const passed = checks.filter((c) => c.passed).length;
  const fraction = passed / checks.length;
  if (passed === checks.length) return { passed, fraction, tone: 'good', word: 'Strong' };
  if (passed >= 4) return { passed, fraction, tone: 'warning', word: 'Almost there' };
  return { passed, fraction, tone: 'bad', word: 'Weak' };
}
