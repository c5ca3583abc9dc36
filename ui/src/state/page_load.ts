// A page's loads: one when the page opens and one whenever a data update ends, each told whether
// its answers may still be shown (the page is still open and no newer load has started).
import { useCallback, useEffect, useRef } from 'react';
import { useAlive } from './alive';
import { useShared } from './observable';
import { dataUpdate } from './sync';

/** `load` gets `current`, true while its answers may be shown; the returned function loads again. */
export function usePageLoad(load: (current: () => boolean) => unknown): () => void {
  const update = useShared(dataUpdate);
  const alive = useAlive();
  const round = useRef(0);
  const latest = useRef(load);
  latest.current = load;

  const reload = useCallback(() => {
    round.current += 1;
    const mine = round.current;
    void latest.current(() => alive() && mine === round.current);
  }, [alive]);

  // Once when the page opens, whether or not an update is under way, and again each time one ends.
  useEffect(() => {
    reload();
  }, [update.finishedAt, reload]);

  return reload;
}
