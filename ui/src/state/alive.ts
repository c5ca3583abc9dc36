// Whether a component is still on the page, for the answers of calls it started: an answer that
// arrives after the component has gone is dropped instead of being set into its state.
import { useCallback, useEffect, useRef } from 'react';

/**
 * A function that answers true until the component calling this hook goes away, and true again
 * when a development re-run of the effects puts it back. It is the same function on every render,
 * so effects and callbacks that list it do not run again because of it.
 */
export function useAlive(): () => boolean {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return useCallback(() => alive.current, []);
}
