// The accounts screen and the automatic-transfer screen: the lists, the details of an account,
// the forms and the deletes (an account takes its transfer rules with it).
import { useState } from 'react';
import { compact, ordinal, paletteAt } from './figures';
import { AccountForm } from './forms/account_form';
import { TransferForm } from './forms/transfer_form';
import { useLedger } from './ledger_context';
import { deleteAccount, deleteTransfer, rulesOf, type Account, type LedgerData, type TransferRule } from './ledger_data';
import { Sheet } from './sheet';

export function accountDeleteMessage(data: LedgerData, account: Account): string {
  const n = rulesOf(data, account.id).length;
  let text = `Delete the account "${account.name}"?`;
  if (n > 0) text += `\n\nIts ${n} auto transfer${n === 1 ? '' : 's'} will be deleted too.`;
  return text;
}

const accountName = (data: LedgerData, id: number) => data.accounts.find((a) => a.id === id)?.name ?? '(deleted account)';

export function transferDeleteMessage(data: LedgerData, rule: TransferRule): string {
  return `Delete the transfer of ${compact(rule.amount, data.currency)} from ${accountName(data, rule.fromAccountId)} to ${accountName(
    data,
    rule.toAccountId,
  )} on the ${ordinal(rule.dayOfMonth)}?`;
}

export function AccountsScreen() {
  const ledger = useLedger();
  const { data } = ledger;
  const [details, setDetails] = useState<Account | null>(null);
  const [form, setForm] = useState<{ account: Account | null } | null>(null);

  const remove = async (account: Account) => {
    if (await ledger.remove(accountDeleteMessage(data, account), deleteAccount(data, account.id))) setDetails(null);
  };

  const rows: [string, string | null][] =
    details === null
      ? []
      : [
          ['Start Date', details.startDate],
          ['End Date', details.stopDate],
          ['Rate', details.interestRate !== null ? `${details.interestRate}% p.a.` : null],
          ['Nominee', details.nominee],
          ['Comments', details.comments],
        ];
  const shownRows = rows.filter(([, v]) => v !== null);

  return (
    <div className="lg-screen">
      <section className="lg-card">
        <div className="lg-card-head">
          <h3 className="lg-card-title">Accounts</h3>
          <button type="button" className="lg-icon-btn" aria-label="Add account" title="Add account" onClick={() => setForm({ account: null })}>
            +
          </button>
        </div>
        {data.accounts.length === 0 ? (
          <p className="muted">No accounts yet. Add your first one!</p>
        ) : (
          <ul className="lg-entries">
            {data.accounts.map((a, i) => (
              <li key={a.id} className="lg-entry">
                <button type="button" className="lg-entry-main" onClick={() => setDetails(a)}>
                  <span className="lg-entry-bar" style={{ background: paletteAt(i) }} />
                  <span className="lg-entry-text">
                    <span className="lg-entry-desc">{a.name}</span>
                    {a.note !== null && <span className="lg-entry-meta">{a.note}</span>}
                  </span>
                  <span className="lg-entry-amount mono">{a.balance !== null ? compact(a.balance, data.currency) : '—'}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
      {details !== null && (
        <Sheet
          title={details.name}
          onClose={() => setDetails(null)}
          footer={
            <>
              <button
                type="button"
                className="lg-btn"
                onClick={() => {
                  setForm({ account: details });
                  setDetails(null);
                }}
              >
                Edit
              </button>
              <button type="button" className="lg-btn lg-btn-danger" onClick={() => void remove(details)}>
                Delete
              </button>
            </>
          }
        >
          {shownRows.length === 0 ? (
            <p className="muted">No other details.</p>
          ) : (
            <dl className="lg-details">
              {shownRows.map(([k, v]) => (
                <div key={k}>
                  <dt>{k}</dt>
                  <dd>{v}</dd>
                </div>
              ))}
            </dl>
          )}
        </Sheet>
      )}
      {form !== null && <AccountForm account={form.account} onClose={() => setForm(null)} />}
    </div>
  );
}

export function TransfersScreen() {
  const ledger = useLedger();
  const { data } = ledger;
  const [form, setForm] = useState<{ rule: TransferRule | null } | null>(null);
  const canAdd = data.accounts.length >= 2;

  const groups: { key: number; name: string; colour: string; rules: TransferRule[] }[] = data.accounts
    .map((a, i) => ({ key: a.id, name: a.name, colour: paletteAt(i), rules: data.transfers.filter((t) => t.fromAccountId === a.id) }))
    .filter((g) => g.rules.length > 0);
  const orphans = data.transfers.filter((t) => !data.accounts.some((a) => a.id === t.fromAccountId));
  const orphanGroups = [...new Set(orphans.map((t) => t.fromAccountId))].map((id) => ({
    key: id,
    name: '(deleted account)',
    colour: paletteAt(data.accounts.length),
    rules: orphans.filter((t) => t.fromAccountId === id),
  }));

  return (
    <div className="lg-screen">
      <section className="lg-card">
        <div className="lg-card-head">
          <h3 className="lg-card-title">Auto Transfers</h3>
          {canAdd && (
            <button type="button" className="lg-icon-btn" aria-label="Add transfer" title="Add transfer" onClick={() => setForm({ rule: null })}>
              +
            </button>
          )}
        </div>
        {!canAdd ? (
          <p className="muted">Add at least two accounts to set up a transfer rule</p>
        ) : data.transfers.length === 0 ? (
          <p className="muted">No transfer rules yet. Add your first one!</p>
        ) : (
          [...groups, ...orphanGroups].map((g) => (
            <div key={g.key} className="lg-transfer-group">
              <div className="lg-transfer-head">
                <span style={{ color: g.colour }}>{g.name}</span>
                {g.rules.length > 1 && <span className="mono">Total: {compact(g.rules.reduce((n, r) => n + r.amount, 0), data.currency)}</span>}
              </div>
              {g.rules.map((r) => (
                <div key={r.id} className="lg-transfer">
                  <button type="button" className="lg-transfer-main" title={r.note ?? 'Edit'} onClick={() => setForm({ rule: r })}>
                    <span>↳</span>
                    <span>{accountName(data, r.toAccountId)}</span>
                    <span className="mono">
                      {compact(r.amount, data.currency)} · {ordinal(r.dayOfMonth)}
                    </span>
                  </button>
                  <button
                    type="button"
                    className="lg-icon-btn"
                    aria-label="Delete transfer"
                    title="Delete transfer"
                    onClick={() => void ledger.remove(transferDeleteMessage(data, r), deleteTransfer(data, r.id))}
                  >
                    🗑
                  </button>
                </div>
              ))}
            </div>
          ))
        )}
      </section>
      {form !== null && <TransferForm rule={form.rule} onClose={() => setForm(null)} />}
    </div>
  );
}
