// The Guide page: the monthly routine, what rules can do, the one-time set-up and common problems,
// each pointing at the page where the user acts, with a live checklist of what is set up.
import { useEffect, useState, type ReactNode } from 'react';
import { Card, PageHeader, Tabs } from '../components/controls';
import { railStatus } from '../components/rail';
import { FetchProgressBar } from '../components/sync_progress';
import { getSettings, listAccounts, listPlugins, type EmailAccount, type Settings, type WatchedSender } from '../lib/commands';
import { chooseRulesTab } from '../state/handover';
import { useShared } from '../state/observable';
import { pageLabel, type PageKey } from '../lib/pages';
import { useRemembered } from '../state/remembered';
import { isText, oneOf, readKey } from '../lib/storage';
import { dataUpdate, fetchRun, syncCurrentMonth } from '../state/sync';
import type { PageProps } from './page_props';
import './guide.css';

type GuideTab = 'how' | 'rules' | 'setup' | 'problems';
const isTab = oneOf('how', 'rules', 'setup', 'problems');
const tabs: { key: GuideTab; label: string }[] = [
  { key: 'how', label: 'How it works' },
  { key: 'rules', label: 'What rules can do' },
  { key: 'setup', label: 'First-time setup' },
  { key: 'problems', label: 'Fixing problems' },
];

type Go = (page: PageKey) => void;

/** Opens a page; a link to the Rules page's tags first chooses that tab. */
function goTo(go: Go, page: PageKey, rulesTab?: 'tags') {
  if (rulesTab !== undefined) chooseRulesTab(rulesTab);
  go(page);
}

function PageLink(props: { page: PageKey; go: Go; rulesTab?: 'tags'; children?: ReactNode }) {
  return (
    <button type="button" className="guide-link" onClick={() => goTo(props.go, props.page, props.rulesTab)}>
      {props.children ?? pageLabel(props.page)}
    </button>
  );
}

const steps: { title: string; text: string; page: PageKey; who: string }[] = [
  {
    title: 'Collect',
    text: 'Your mailboxes are searched read-only for the statements your banks send, and their PDF, CSV and Excel files are saved.',
    page: 'statements',
    who: 'Automatic (Sync)',
  },
  {
    title: 'Read',
    text: "Each bank's parser turns its statement into transaction and balance rows.",
    page: 'parsers',
    who: 'Automatic (Sync)',
  },
  {
    title: 'Classify',
    text: 'Rules give each row a kind, type and category; tags add emergency fund, goal and account.',
    page: 'rules',
    who: 'Automatic (Sync)',
  },
  {
    title: 'Export',
    text: 'You check the rows and send them to Ondrake. The entries you made in ODK yourself stay as they are.',
    page: 'export',
    who: 'You press it',
  },
];

const whereTable: { want: string; link: string; page: PageKey; rulesTab?: 'tags' }[] = [
  { want: 'Fix a wrong category', link: 'Data → row → Change category (asks the AI to update your rules)', page: 'data' },
  { want: 'Handle a bank that changed its PDF layout', link: 'Parsers → Improve with AI', page: 'parsers' },
  { want: 'Add a new bank or card', link: 'Sources → + Add institution', page: 'sources' },
  { want: 'Get a ready-made parser for my bank', link: 'Sources → add or edit the bank → Find a plugin in the library', page: 'sources' },
  { want: 'Share my parser with others', link: 'Parsers → Share…', page: 'parsers' },
  { want: 'Add a statement I downloaded myself (net banking, an old one)', link: 'Statements → Add statement…', page: 'statements' },
  { want: 'Set emergency fund, goal or account', link: 'Rules → Tags', page: 'rules', rulesTab: 'tags' },
  { want: 'Add an amount that never arrives by email (chit fund, cash rent…)', link: 'Sources → Manual items', page: 'sources' },
  {
    want: "See or edit Ondrake's data without opening it (goal targets, accounts, entries)",
    link: 'ODK (Dashboard, Net Worth, Income, Expenses, Goals, Accounts, Auto Transfers)',
    page: 'odk',
  },
  { want: 'Remove a wrong month', link: 'Statements → ⋯ → Remove month', page: 'statements' },
  { want: 'Back up or move to another computer', link: 'Settings → Backup & restore', page: 'settings' },
];

const glossary: [string, string][] = [
  ['Statement', 'A PDF, CSV or Excel file that a bank e-mails you.'],
  ['Source', 'An e-mail account and the bank senders watched in it.'],
  ['Parser', "A YAML file that reads one bank's statements into rows."],
  ['Balance row', "An account's balance on a statement, not a transaction."],
  ['Rule', "Decides a row's kind, type, category and short description."],
  ['Tag', 'Adds emergency fund, goal or account to assets and liabilities.'],
  ['Manual item', 'An amount defined once (start, monthly increment) that gets a row every month.'],
];

const guarantees = [
  'Mailboxes are opened read-only: nothing is marked read, moved or deleted.',
  'The database is backed up before bulk changes (removing months, re-applying rules).',
  'A statement that reads 0 rows never wipes rows already stored.',
  "Export backs up Ondrake's files first and never duplicates rows.",
];

interface Plugin {
  kind?: string;
}

export interface ChecklistItem {
  label: string;
  done: boolean;
  value: string;
  page: PageKey;
}

const hasParser = (s: WatchedSender) => typeof s.parserPlugin === 'string' && s.parserPlugin.trim() !== '';

/** The five items of "Set up once" from the accounts, the plugins and the settings. */
export function checklist(accounts: EmailAccount[], plugins: Plugin[] | null, settings: Settings | null): ChecklistItem[] {
  const senders = accounts.flatMap((a) => a.senders);
  const withParser = senders.filter(hasParser);
  const missing = senders
    .filter((s) => !hasParser(s))
    .map((s) => {
      const institution = typeof s.institution === 'string' ? s.institution.trim() : '';
      return institution !== '' ? institution : String(s.address ?? '');
    });
  const rules = (plugins ?? []).filter((p) => p.kind === 'rule').length;
  const folderSet = typeof settings?.odkFolder === 'string' && settings.odkFolder.trim() !== '';
  return [
    { label: 'Email accounts connected', done: accounts.length > 0, value: String(accounts.length), page: 'sources' },
    { label: 'Banks and cards (institutions)', done: senders.length > 0, value: String(senders.length), page: 'sources' },
    {
      label: 'A parser for each institution',
      done: senders.length > 0 && missing.length === 0,
      value: missing.length > 0 ? `${withParser.length} of ${senders.length} · missing: ${missing.join(', ')}` : String(senders.length),
      page: 'parsers',
    },
    { label: 'Rule plugins', done: rules > 0, value: String(rules), page: 'rules' },
    { label: 'Ondrake data folder set', done: folderSet, value: folderSet ? 'set' : 'not set', page: 'export' },
  ];
}

function SetUpOnce(props: { go: Go }) {
  const [accounts, setAccounts] = useState<EmailAccount[] | null>(null);
  const [plugins, setPlugins] = useState<Plugin[] | null>(null);
  const [settings, setSettings] = useState<Settings | null>(null);
  useEffect(() => {
    let live = true;
    listAccounts().then(
      (a) => live && setAccounts(a),
      () => live && setAccounts([]),
    );
    listPlugins().then(
      (p) => live && setPlugins(Array.isArray(p) ? p : []),
      () => undefined,
    );
    getSettings().then(
      (s) => live && setSettings(s),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <Card title="Set up once">
      {accounts !== null && (
        <ul className="guide-checklist">
          {checklist(accounts, plugins, settings).map((item) => (
            <li key={item.label} className={item.done ? 'guide-check guide-done' : 'guide-check'}>
              <span className="guide-mark" role="img" aria-label={item.done ? 'Done' : 'Not done'}>
                {item.done ? '✓' : ''}
              </span>
              <span className="guide-check-label">{item.label}</span>
              <span className="guide-check-value mono">{item.value}</span>
              <PageLink page={item.page} go={props.go} />
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

function HowItWorks(props: { go: Go }) {
  return (
    <>
      <div className="guide-steps">
        {steps.map((s, i) => (
          <div key={s.title} className="guide-step-wrap">
            {i > 0 && (
              <span className="guide-arrow" aria-hidden="true">
                →
              </span>
            )}
            <div className="guide-step">
              <span className="guide-step-number">{i + 1}</span>
              <h3 className="guide-step-title">{s.title}</h3>
              <p>{s.text}</p>
              <p className="guide-step-page">
                Page: <PageLink page={s.page} go={props.go} /> · {s.who}
              </p>
            </div>
          </div>
        ))}
      </div>
      <Card title="Every month · about 2 minutes">
        <ol className="guide-list">
          <li>Open the app (it syncs at start-up when that is switched on in Settings) or press Sync now.</li>
          <li>
            On <PageLink page="statements" go={props.go} />, check that every bank shows Read for the month.
          </li>
          <li>
            On <PageLink page="data" go={props.go} />, check that the totals and categories look right.
          </li>
          <li>
            On <PageLink page="export" go={props.go} />, export; then reopen Ondrake on your devices.
          </li>
        </ol>
      </Card>
      <SetUpOnce go={props.go} />
      <Card title="Where do I…">
        <table className="guide-table">
          <thead>
            <tr>
              <th>I want to…</th>
              <th>Go to</th>
            </tr>
          </thead>
          <tbody>
            {whereTable.map((row) => (
              <tr key={row.want}>
                <td>{row.want}</td>
                <td>
                  <PageLink page={row.page} go={props.go} rulesTab={row.rulesTab}>
                    {row.link}
                  </PageLink>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </Card>
      <Card title="Words used in the app">
        <dl className="guide-glossary">
          {glossary.map(([word, meaning]) => (
            <div key={word}>
              <dt>{word}</dt>
              <dd>{meaning}</dd>
            </div>
          ))}
        </dl>
      </Card>
      <Card title="You can't easily break it">
        <ul className="guide-list">
          {guarantees.map((g) => (
            <li key={g}>{g}</li>
          ))}
        </ul>
      </Card>
    </>
  );
}

function HowTable(props: { head: [string, string]; rows: [ReactNode, ReactNode][] }) {
  return (
    <table className="guide-table">
      <thead>
        <tr>
          <th>{props.head[0]}</th>
          <th>{props.head[1]}</th>
        </tr>
      </thead>
      <tbody>
        {props.rows.map(([a, b], i) => (
          <tr key={i}>
            <td>{a}</td>
            <td>{b}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

const ruleExample = `rules:
  - label: Food delivery
    match: { description: "(?i)swiggy|zomato" }
    kind: expense
    type: non-essential
    category: Food
    description: Food delivery
  - label: Salary from the 25th counts next month
    match: { description: "(?i)salary", direction: in, dayMin: 25 }
    month: next
    kind: income
    type: active
    category: Salary
  - label: Salary
    match: { description: "(?i)salary", direction: in, amountMin: 10000 }
    kind: income
    type: active
    category: Salary
  - label: Savings balance
    match: { description: "(?i)savings" }
    kind: asset
    category: Savings`;

const tagExample = `tags:
  - match: { category: Savings }
    account: Savings
  - match: { description: "(?i)liquid fund" }
    isEmergencyFund: true
  - match: { description: "(?i)house fund" }
    goal: House`;

function WhatRulesCanDo(props: { go: Go }) {
  const code = (t: string) => <code>{t}</code>;
  return (
    <>
      <Card title="What a rule does">
        <p>
          Every stored row, a transaction or an account balance, is tested against the rules, and the first rule that matches
          decides what the row becomes. Rules live in rule plugins (YAML files) on the <PageLink page="rules" go={props.go} /> page,
          written by hand or with the assistant.
        </p>
        <HowTable
          head={['A rule can…', 'How']}
          rows={[
            ['Make a transaction income', <>{code('kind: income')} with type active or passive</>],
            ['Make it an expense', <>{code('kind: expense')} with type essential or non-essential</>],
            [
              'Leave a row out',
              <>{code('kind: ignore')}, for transfers between your own accounts, card bill payments and investment purchases; ignored rows are not exported</>,
            ],
            ['Turn a balance into net worth', <>{code('kind: asset')} or {code('liability')}; only balance rows can be assets or liabilities</>],
            ['Name the category', <>{code('category')}, required except for ignore, and an optional {code('subcategory')}</>],
            [
              'Give a short description',
              <>{code('description')} replaces the bank's long text on Data and in Ondrake; the bank's text stays for matching and search</>,
            ],
          ]}
        />
      </Card>
      <Card title="Choosing which rows a rule matches">
        <HowTable
          head={['Match on…', 'How']}
          rows={[
            [
              'Words in the description',
              <>A regular expression: {code('(?i)')} ignores capitals and {code('|')} means "or". Match the stable part, the merchant, not reference numbers.</>,
            ],
            ['Money in or out', <>{code('direction')} in or out (default any)</>],
            ['The amount', <>{code('amountMin')} and {code('amountMax')}, without sign</>],
            ['The day of the month', <>{code('dayMin')} and {code('dayMax')}, 1 to 31</>],
            [
              'Another month',
              <>{code('month')} next or previous on an income or expense rule counts its rows in that month; put it before the plain rule for the same text</>,
            ],
            ['Anything left', <>an empty {code('match')} matches every row: put it last as a catch-all</>],
            ['Only some banks', <>{code('appliesTo')} with a list of {code('parsers')} at the top of a plugin</>],
            ['The order', 'Plugins run by priority (lower first), rules top to bottom; the first match wins. Put specific rules before general ones.'],
          ]}
        />
        <pre className="guide-code">{ruleExample}</pre>
      </Card>
      <Card title="Tags: emergency fund, goals and accounts">
        <p>
          Tags run after the rules, on assets (and on liabilities for account). They never change a row's kind or category. Each field
          comes from the first matching tag that sets it, so one tag can set the goal and another the emergency fund.
        </p>
        <HowTable
          head={['Field', 'What it does']}
          rows={[
            [code('isEmergencyFund'), 'true, or false to override a broader tag; counts the account in the emergency fund total'],
            [code('goal'), 'links the account to an Ondrake goal by name; missing goals are added on export'],
            [code('account'), 'groups holdings into one Ondrake account whose balance the export sets'],
          ]}
        />
        <p>
          Tags match on {code('description')}, {code('category')}, {code('subcategory')} (as the rules set them) or {code('parser')}.
        </p>
        <pre className="guide-code">{tagExample}</pre>
      </Card>
      <Card title="Saving and applying">
        <ul className="guide-list">
          <li>While you edit, "Before you save" shows how many rows would be re-classified and in which months.</li>
          <li>Save &amp; apply saves the file and re-classifies every stored row after a database backup (restorable from the message or from Settings).</li>
          <li>Re-apply to all history runs every rule plugin again.</li>
          <li>Rows no rule matches are listed under Unmatched rows and are not exported until a rule classifies them.</li>
          <li>
            On <PageLink page="data" go={props.go} />, Change category asks the assistant to update the rules for that kind of row.
          </li>
        </ul>
      </Card>
      <Card title="Not done by rules">
        <ul className="guide-list">
          <li>Reading statements: that is the parsers' job.</li>
          <li>
            Manual items keep the kind and category written in {code('manual-items.yaml')}; tags still apply to them.
          </li>
          <li>Entries made in Ondrake itself: the export never changes them.</li>
        </ul>
      </Card>
    </>
  );
}

const setupSteps: { title: string; points: ReactNode[]; page: PageKey }[] = [
  {
    title: 'Connect an email account',
    page: 'sources',
    points: [
      "Pick your provider and follow its steps: an app password for most (your normal password won't work), Sign in with Microsoft for Outlook.",
      'Press Test connection.',
      <>
        For Gmail, set the mailbox to <code>[Gmail]/All Mail</code> so that archived statements are found too.
      </>,
    ],
  },
  {
    title: 'Add each bank or card',
    page: 'sources',
    points: [
      "Add the sender's address (or a whole domain).",
      'Add a subject filter when the bank sends other mail from the same address.',
      'Save the statement file password when the PDFs are locked.',
    ],
  },
  {
    title: 'Give each bank a parser',
    page: 'parsers',
    points: [
      'Create one with the assistant from a sample statement.',
      'Check the parsed rows in the preview, then save.',
      'Link the parser to the bank (Sources → the bank → Parser).',
    ],
  },
  {
    title: 'Write your rules',
    page: 'rules',
    points: [
      'Create them with the assistant from the stored rows and check the preview before saving.',
      'Add tags for the emergency fund, goals and accounts.',
    ],
  },
  {
    title: 'Point to Ondrake',
    page: 'export',
    points: [
      "Choose ODK's data folder on the Export page.",
      'Use Statements → Sync a past period… for older months.',
      'Export, then open Ondrake.',
    ],
  },
];

function FirstTimeSetup(props: { go: Go }) {
  return (
    <>
      {setupSteps.map((s, i) => (
        <Card key={s.title} title={`${i + 1}. ${s.title}`}>
          <ul className="guide-list">
            {s.points.map((p, j) => (
              <li key={j}>{p}</li>
            ))}
          </ul>
          <p className="guide-where">
            Where: <PageLink page={s.page} go={props.go} />
            <button type="button" className="guide-button" onClick={() => props.go(s.page)}>
              Go there
            </button>
          </p>
        </Card>
      ))}
    </>
  );
}

const problems: [string, string, string, PageKey, 'tags'?][] = [
  [
    'No statements found',
    "The sender address or subject filter doesn't match, or Gmail archived the mails.",
    "Check the institution's sender and filter; on Gmail use the All Mail folder.",
    'sources',
  ],
  ['A statement won\'t open', 'The PDF password is missing or wrong.', 'Save the right file password on the institution.', 'sources'],
  [
    'A statement reads 0 rows',
    'The bank changed its layout, or the parser is for another bank.',
    'Open the parser, test it with that statement, Improve with AI.',
    'parsers',
  ],
  [
    'A row has the wrong category',
    'No rule matches it, or the wrong rule matches first.',
    'Data → row → Change category: the AI updates the rules.',
    'data',
  ],
  ['Emergency fund shows 0', 'No tag marks an account as the emergency fund.', 'Rules → Tags: add isEmergencyFund: true for that account.', 'rules', 'tags'],
  [
    'I removed a month by mistake',
    'Its statements were taken out of the data (the statement files stay unless you chose to delete them).',
    'Statements → that month → Fetch again or Re-read; or restore the database backup.',
    'statements',
  ],
  ['Will exporting twice duplicate data?', 'No: exported rows keep fixed ids and are updated.', 'Export as often as you like.', 'export'],
];

function FixingProblems(props: { go: Go }) {
  return (
    <Card>
      <table className="guide-table">
        <thead>
          <tr>
            <th>What you see</th>
            <th>Usually because</th>
            <th>What to do</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {problems.map(([see, because, todo, page, rulesTab]) => (
            <tr key={see}>
              <td>{see}</td>
              <td>{because}</td>
              <td>{todo}</td>
              <td>
                <button type="button" className="guide-button" onClick={() => goTo(props.go, page, rulesTab)}>
                  {pageLabel(page)}
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </Card>
  );
}

export function GuidePage(props: PageProps) {
  const [tab, setTab] = useRemembered<GuideTab>('guide.tab', 'how', isTab);
  const fetch = useShared(fetchRun);
  const update = useShared(dataUpdate);
  const busy = fetch.running || update.running;
  const go = props.onNavigate;
  return (
    <>
      <PageHeader
        overline="Guide"
        title="How Ondrake Rurarozida works"
        subtitle="Statements arrive by email; the app reads and classifies them; you check the data and send it to Ondrake."
        actions={
          <button type="button" className="guide-button guide-primary" disabled={busy} onClick={() => void syncCurrentMonth(false)}>
            {busy ? `${railStatus(fetch, update, readKey<string | null>('sync.last', null, isText))[0]}…` : 'Sync now'}
          </button>
        }
      />
      <FetchProgressBar />
      <Tabs options={tabs} value={tab} onChange={setTab} />
      {tab === 'how' && <HowItWorks go={go} />}
      {tab === 'rules' && <WhatRulesCanDo go={go} />}
      {tab === 'setup' && <FirstTimeSetup go={go} />}
      {tab === 'problems' && <FixingProblems go={go} />}
    </>
  );
}
