// A page's remembered choice: read from local storage when the page opens, written back once
// then (so an unreadable value is replaced by the default) and again on every change.
import { useCallback, useEffect, useState } from 'react';
import { readKey, writeKey, type Check } from '../lib/storage';

export function useRemembered<T>(key: string, fallback: T, check: Check<T>): [T, (next: T) => void] {
  const [value, setValue] = useState<T>(() => readKey(key, fallback, check));
  useEffect(() => {
    writeKey(key, readKey(key, fallback, check));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per opening of the page, whatever the value read
  }, [key]);
  const change = useCallback(
    (next: T) => {
      setValue(next);
      writeKey(key, next);
    },
    [key],
  );
  return [value, change];
}
