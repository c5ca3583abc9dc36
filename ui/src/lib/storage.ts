// The interface's remembered choices in the web view's local storage: keys under "odk.ui." holding
// JSON text, each with a default and a check, and the one-time repointing of remembered paths.

export const storagePrefix = 'odk.ui.';
const repointedKey = `${storagePrefix}repointedToAppFolder`;

/** A key's check: answers whether a stored value is acceptable for it. */
export type Check<T> = (value: unknown) => value is T;

export function oneOf<const W extends string>(...words: W[]): Check<W> {
  return (value: unknown): value is W => typeof value === 'string' && (words as string[]).includes(value);
}

export const isText: Check<string> = (value: unknown): value is string => typeof value === 'string';
export const isBool: Check<boolean> = (value: unknown): value is boolean => typeof value === 'boolean';

function storage(): Storage | null {
  try {
    return typeof window !== 'undefined' ? window.localStorage : null;
  } catch {
    return null;
  }
}

/** Reads a key (name without the prefix); the default when it is missing, unreadable or fails its check. */
export function readKey<T>(key: string, fallback: T, check: Check<T>): T {
  try {
    const text = storage()?.getItem(storagePrefix + key);
    if (text === null || text === undefined) return fallback;
    const value: unknown = JSON.parse(text);
    return check(value) ? value : fallback;
  } catch {
    return fallback;
  }
}

/** Writes a key as JSON text; null or undefined removes it. A failed write is dropped. */
export function writeKey(key: string, value: unknown): void {
  try {
    const s = storage();
    if (s === null) return;
    if (value === null || value === undefined) s.removeItem(storagePrefix + key);
    else s.setItem(storagePrefix + key, JSON.stringify(value));
  } catch {
    // storage full or unavailable: the choice is simply not remembered
  }
}

/**
 * Once per installation: replaces the old statements folder by the new one in every stored text
 * under "odk." (JSON or plain), then marks the repointing as done. Storage failures end it silently.
 */
export function repointStatementPaths(oldPath: string, newPath: string): void {
  try {
    const s = storage();
    if (s === null || oldPath === '' || s.getItem(repointedKey) !== null) return;
    const keys: string[] = [];
    for (let i = 0; i < s.length; i += 1) {
      const key = s.key(i);
      if (key !== null && key.startsWith('odk.')) keys.push(key);
    }
    for (const key of keys) {
      const text = s.getItem(key);
      if (text !== null && text.includes(oldPath)) s.setItem(key, text.split(oldPath).join(newPath));
    }
    s.setItem(repointedKey, '1');
  } catch {
    // storage unavailable: nothing to repoint
  }
}

/** Reads a plain-text key outside the prefix (such as "odk.statementsPath." and a file name); empty when missing. */
export function readPlain(key: string): string {
  try {
    return storage()?.getItem(key) ?? '';
  } catch {
    return '';
  }
}

/** Writes a plain-text key outside the prefix; a failed write is dropped. */
export function writePlain(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // storage full or unavailable: the path is simply not remembered
  }
}
