// The manual-items card of the Sources page: what manual-items.yaml holds, its problems, and the
// data update of the current month.
import { useCallback, useEffect, useState } from 'react';
import { createManualItemsFile, manualItemsInfo, type ManualInfo } from '../../lib/commands';
import { Card } from '../../components/controls';
import { formatAmount, monthKey } from '../../lib/format';
import { errorText, openPath } from '../../ipc';
import { useAlive } from '../../state/alive';
import { notify } from '../../state/notifications';
import { useShared } from '../../state/observable';
import { dataUpdate, runDataUpdate } from '../../state/sync';
import { itemIncrement, itemMonths, itemNow } from './source_texts';

export function ManualItemsCard() {
  const [info, setInfo] = useState<ManualInfo | null>(null);
  const update = useShared(dataUpdate);
  const alive = useAlive();

  const load = useCallback(async () => {
    try {
      const next = await manualItemsInfo();
      if (alive()) setInfo(next);
    } catch (e) {
      if (alive()) notify(errorText(e), 'error');
    }
  }, [alive]);

  // Shown first, and again whenever a data update finishes.
  useEffect(() => {
    void load();
  }, [update.finishedAt, load]);

  const open = async (path: string) => {
    try {
      await openPath(path);
    } catch (e) {
      notify(errorText(e), 'error');
    }
  };

  const create = async () => {
    try {
      const path = await createManualItemsFile();
      await open(path);
      await load();
    } catch (e) {
      notify(errorText(e), 'error');
    }
  };

  const updateNow = () => {
    const month = monthKey(new Date());
    void runDataUpdate([month, month]);
  };

  const hasErrors = info !== null && info.errors.length > 0;
  return (
    <Card title="Manual items" note="amounts that don't arrive by email" className="manual-items">
      <p>
        Things like a chit fund, cash rent or gold bought each month: defined once in manual-items.yaml in the plugins
        folder, with a starting amount and a fixed monthly increment. Update data and Sync add one row per month. Rules
        don't re-classify them; tags still set the emergency fund, goal and account.
      </p>
      {info !== null && !info.exists && (
        <button type="button" className="button" onClick={() => void create()}>
          Create the file (with an example)
        </button>
      )}
      {info !== null && info.exists && (
        <>
          {hasErrors && (
            <div className="error-box" role="alert">
              <strong>Problems in manual-items.yaml (nothing changes until they're fixed)</strong>
              {info.errors.map((e, i) => (
                <div key={i}>{e}</div>
              ))}
            </div>
          )}
          {info.items.length > 0 && (
            <table className="table">
              <thead>
                <tr>
                  <th>Item</th>
                  <th>Kind</th>
                  <th>Category</th>
                  <th>Months</th>
                  <th className="num">Start</th>
                  <th className="num">Each month</th>
                  <th className="num">Now</th>
                </tr>
              </thead>
              <tbody>
                {info.items.map((item, i) => (
                  <tr key={i}>
                    <td>{item.name}</td>
                    <td>
                      {item.kind}
                      {item.type !== null && item.type !== '' ? ` · ${item.type}` : ''}
                    </td>
                    <td>{item.category}</td>
                    <td>{itemMonths(item)}</td>
                    <td className="num mono">{formatAmount(item.amount)}</td>
                    <td className="num mono">{itemIncrement(item)}</td>
                    <td className="num mono">{itemNow(item)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          <div className="button-row">
            <button type="button" className="button" onClick={() => void open(info.path)}>
              Open manual-items.yaml
            </button>
            <button type="button" className="button" onClick={() => void load()}>
              Reload
            </button>
            <button
              type="button"
              className="button button-main"
              disabled={update.running || hasErrors}
              onClick={updateNow}
            >
              {update.running ? 'Updating…' : 'Update data now'}
            </button>
          </div>
        </>
      )}
    </Card>
  );
}
