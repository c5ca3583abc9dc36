// Every page at the default window size (1100×760) and at 1280×800 with a real statement stored:
// the page never scrolls sideways, wide tables scroll inside their own box, and a zoomed PDF can be
// scrolled to its left edge. Also: Add statement shows the month the file went to, opened.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { saveArtifact, startWorld } from './harness.mjs';

let world;
let session;
let bank;
let savePath;

/** A one-page PDF (US letter) with one line of text, its cross-reference table worked out. */
function onePagePdf(text) {
  const content = `BT /F1 18 Tf 40 740 Td (${text}) Tj ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

const parserYaml = [
  'name: Example Bank',
  'fileTypes: [csv]',
  'table:',
  '  columns:',
  '    date: Date',
  '    description: Narration',
  '    debit: Withdrawal',
  '    credit: Deposit',
  '    balance: Balance',
  '',
].join('\n');

const ruleYaml = [
  'name: Main',
  'rules:',
  '- {kind: income, type: active, category: Salary and wages, match: {description: Salary}}',
  '- {kind: expense, type: essential, category: Groceries and household supplies, match: {description: Shop}}',
  '',
].join('\n');

function statementCsv(month, start = 2500000) {
  const lines = ['Date,Narration,Withdrawal,Deposit,Balance'];
  let balance = start;
  for (let day = 1; day <= 28; day += 1) {
    const date = `${month}-${String(day).padStart(2, '0')}`;
    if (day % 7 === 1) {
      balance += 1234567.89;
      lines.push(`${date},Salary NEFT CR-EXAMPLECORPORATIONLIMITED-MONTHLY PAYROLL REFERENCE 0042,,1234567.89,${balance.toFixed(2)}`);
    } else {
      balance -= 12345.67;
      lines.push(`${date},Shop POS 4111XXXXXXXX1111 SUPERMARKET HYPERMART WHITEFIELD BANGALORE,12345.67,,${balance.toFixed(2)}`);
    }
  }
  return `${lines.join('\n')}\n`;
}

const monthOf = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}`;
const invoke = (name, args) =>
  session.run(async (name, args) => (await import('/assets/ipc.js')).invoke(name, args), name, args);

before(async () => {
  world = await startWorld();
  bank = join(world.home.root, 'Bank');
  mkdirSync(bank, { recursive: true });
  writeFileSync(join(bank, 'statement.csv'), statementCsv(monthOf(new Date())));
  writeFileSync(join(bank, 'february.csv'), statementCsv('2025-02'));
  writeFileSync(join(bank, 'statement.pdf'), onePagePdf('Example Bank statement: the left edge of this page'));
  mkdirSync(join(world.home.root, 'ODK'));
  session = await world.openReady();
  const settings = await invoke('get_settings', {});
  mkdirSync(settings.pluginsDir, { recursive: true });
  writeFileSync(join(settings.pluginsDir, 'example-bank-parser.yaml'), parserYaml);
  writeFileSync(join(settings.pluginsDir, 'main-rules.yaml'), ruleYaml);
  savePath = await invoke('default_save_path', {});
  const account = await invoke('save_account', {
    req: {
      account: {
        id: '', label: 'Main mailbox', email: 'me@example.com', enabled: false, providerId: 'custom',
        imapHost: '127.0.0.1', imapPort: 993, username: 'me', mailbox: 'INBOX', savePath, signIn: 'password',
        senders: [], microsoftClientId: '',
      },
      password: 'not-used',
    },
  });
  const sender = await invoke('save_sender', {
    accountId: account.id,
    sender: { id: '', address: 'statements@bank.example', institution: 'Example Bank', parserPlugin: 'example-bank-parser.yaml' },
    filePassword: null,
  });
  const added = await invoke('add_statements', {
    accountId: account.id, senderId: sender.id, month: monthOf(new Date()), paths: [join(bank, 'statement.csv')],
  });
  assert.equal(added.summary.parsed, 1, JSON.stringify(added));
  await invoke('set_odk_folder', { folder: join(world.home.root, 'ODK') });
});

after(async () => {
  await session?.delete();
  await world?.stop();
});

const pages = ['Guide', 'Statements', 'Data', 'Export', 'ODK', 'Sources', 'Parsers', 'Rules', 'Settings'];

async function openPage(index) {
  await session.click((await session.findAll('nav.rail .rail-entry'))[index]);
  await session.waitFor(async () => (await session.text(await session.find('[aria-current="page"]'))) === pages[index], {
    what: `the ${pages[index]} page`,
  });
  // Loads settle: no "Loading…" left in the page area.
  await session.waitFor(async () => !(await session.run(async () => document.querySelector('main')?.textContent.includes('Loading…') ?? false)), {
    what: `${pages[index]} to load`,
  });
}

const widths = () =>
  session.run(async () => ({ scroll: document.documentElement.scrollWidth, window: window.innerWidth }));

/** The lines the text of the first element matching `css` takes: one box per line. */
const linesOf = (css) =>
  session.run(async (css) => {
    const range = document.createRange();
    range.selectNodeContents(document.querySelector(css));
    return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
  }, css);

async function chooseOption(label, text) {
  await session.waitFor(
    async () => {
      if ((await session.findAll('[role="option"]')).length === 0) await session.click(await session.find(`[aria-label="${label}"]`));
      return session.run(async (text) => {
        const options = [...document.querySelectorAll('[role="option"]')];
        const option = options.find((o) => o.textContent.startsWith(text));
        if (option === undefined) throw new Error(options.map((o) => o.textContent).join(' | '));
        option.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
        return true;
      }, text);
    },
    { what: `${text} in ${label}`, timeout: 30000 },
  );
}

describe('the layout', () => {
  for (const [width, height] of [
    [1100, 760],
    [1280, 800],
  ]) {
    it(`never scrolls a page sideways at ${width}×${height}`, async () => {
      await session.setWindowSize(width, height);
      await session.waitFor(async () => (await widths()).window === width, { what: `a window ${width} wide` });
      const wide = [];
      for (let i = 0; i < pages.length; i += 1) {
        await openPage(i);
        if (pages[i] === 'Parsers') {
          await session.waitFor(() => session.find('.test-statement input'), { what: 'the statement field' });
          await session.run(async () => {
            const input = document.querySelector('.test-statement input');
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '');
            input.dispatchEvent(new Event('input', { bubbles: true }));
          });
          await session.sendKeys(await session.find('.test-statement input'), bank);
          await session.waitFor(
            async () => {
              const hint = await session.text(await session.find('.files-hint'));
              if (hint.startsWith('3 PDF/CSV/Excel files found')) return true;
              const field = await session.run(() => document.querySelector('.test-statement input').value);
              throw new Error(`the hint says "${hint}" for "${field}"`);
            },
            { what: 'the statement files listed', timeout: 30000 },
          );
          await chooseOption('Statement file', 'statement.csv');
          await session.waitFor(async () => (await session.findAll('.parsed-rows tbody tr')).length === 28, {
            what: 'the parsed rows',
          });
          // The amounts are in view without scrolling the rows sideways.
          const amounts = await session.run(async () => {
            const box = document.querySelector('.parsed .table-scroll').getBoundingClientRect();
            const out = [...document.querySelectorAll('.parsed-rows th')].find((h) => h.textContent === 'Out').getBoundingClientRect();
            return { boxRight: box.right, outRight: out.right };
          });
          assert.ok(amounts.outRight <= amounts.boxRight, `the Out column ends at ${amounts.outRight}, its box at ${amounts.boxRight}`);
        }
        const w = await widths();
        saveArtifact(`layout-${width}-${pages[i].toLowerCase()}.png`, await session.screenshot());
        if (w.scroll !== w.window) wide.push(`${pages[i]}: ${w.scroll}`);
      }
      assert.deepEqual(wide, [], `pages wider than the window of ${width}`);
    });
  }

  it('shows amounts right-aligned in one line, dates unbroken, and row borders straight', async () => {
    await session.setWindowSize(1100, 760);
    await openPage(2);
    await session.waitFor(() => session.find('.data-table tbody tr'), { what: 'the data rows' });
    const look = await session.run(async () => {
      const style = getComputedStyle(document.querySelector('.data-table tbody tr td.amount'));
      return { align: style.textAlign, figures: style.fontVariantNumeric };
    });
    look.amountLines = await linesOf('.data-table tbody tr td.amount');
    look.dateLines = await linesOf('.data-table tbody tr td.date');
    assert.deepEqual(look, { align: 'right', figures: 'tabular-nums', amountLines: 1, dateLines: 1 });
    await openPage(3);
    await session.waitFor(() => session.find('.table-scroll tbody tr td.date'), { what: 'the export preview' });
    assert.equal(await linesOf('.table-scroll tbody tr td.date'), 1, 'the month label of an export row stays on one line');
    await openPage(5);
    const offsets = await session.run(async () => {
      const row = document.querySelector('.table tbody tr');
      const cells = [...row.children].map((c) => c.getBoundingClientRect().bottom);
      return Math.max(...cells) - Math.min(...cells);
    });
    assert.equal(offsets, 0, 'every cell of a row ends on one line');
  });

  it('scrolls a zoomed PDF to its left edge', async () => {
    await session.setWindowSize(1280, 800);
    await openPage(6);
    await chooseOption('Statement file', 'statement.pdf');
    await session.waitFor(() => session.find('.viewer-pages canvas'), { what: 'the PDF page', timeout: 20000 });
    for (let i = 0; i < 4; i += 1) await session.click(await session.find('[aria-label="Zoom in"]'));
    await session.waitFor(
      async () => (await session.run(async () => document.querySelector('.viewer-zoom .mono')?.textContent)) === '200%',
      { what: '200 per cent' },
    );
    await session.waitFor(() => session.find('.viewer-pages canvas'), { what: 'the page drawn again' });
    const edge = await session.run(async () => {
      const area = document.querySelector('.viewer-pages');
      area.scrollLeft = 0;
      const page = area.querySelector('canvas').getBoundingClientRect();
      const box = area.getBoundingClientRect();
      return { pageLeft: Math.round(page.left), areaLeft: Math.round(box.left), wider: page.width > box.width };
    });
    saveArtifact('layout-pdf-200.png', await session.screenshot());
    assert.equal(edge.wider, true);
    assert.ok(edge.pageLeft >= edge.areaLeft, `the page starts at ${edge.pageLeft}, left of its area at ${edge.areaLeft}`);
    const w = await widths();
    assert.equal(w.scroll, w.window);
  });
});

describe('adding a statement', () => {
  it('shows the year and the month it went to, opened', async () => {
    await openPage(1);
    await session.click(await session.find('.page-actions button'));
    await session.waitFor(() => session.find('[aria-label="Month it arrived"]'), { what: 'the Add statement card' });
    await chooseOption('Month it arrived', 'Feb 2025');
    await session.run(async (path) => {
      const { dispatchEvent } = await import('/assets/ipc.js');
      dispatchEvent('window-drag-drop', { type: 'drop', paths: [path], position: { x: 0, y: 0 } });
    }, join(bank, 'february.csv'));
    await session.waitFor(async () => (await session.findAll('.file-list li')).length === 1, { what: 'the chosen file' });
    await session.click(await session.find('.card .button-main'));
    await session.waitFor(
      async () =>
        (await session.run(async () => document.querySelector('.filters .pills [aria-checked="true"]')?.textContent)) === '2025',
      { what: 'the year 2025 chosen' },
    );
    const february = await session.waitFor(
      () =>
        session.run(async () => {
          const group = [...document.querySelectorAll('.month-group')].find((g) => g.querySelector('.month-toggle').textContent === 'Feb 2025');
          return group === undefined ? null : { open: group.querySelector('tbody') !== null, read: group.querySelector('.month-read').textContent };
        }),
      { what: 'the Feb 2025 group' },
    );
    await session.run(async () => document.querySelector('.month-group tbody')?.scrollIntoView());
    saveArtifact('statements-added.png', await session.screenshot());
    assert.deepEqual(february, { open: true, read: '1 of 1 read' });
  });
});

describe('a page opened while a data update runs', () => {
  it('shows what is stored at once', async () => {
    // Enough unread statements in the sender's folder that reading them takes a while.
    const month = monthOf(new Date());
    const folder = join(savePath, 'Example Bank', month);
    mkdirSync(folder, { recursive: true });
    for (let i = 0; i < 400; i += 1) {
      writeFileSync(join(folder, `Main mailbox - Example Bank - bulk-${i}.csv`), statementCsv(month, 1000 + i));
    }
    await openPage(0);
    await session.click(await session.find('.rail-sync-button'));
    await session.waitFor(
      async () => (await session.run(async () => document.querySelector('[data-testid="rail-status"] span')?.textContent)) === 'Reading',
      { what: 'the data update under way' },
    );
    await session.click((await session.findAll('nav.rail .rail-entry'))[1]);
    const seen = await session.waitFor(
      () =>
        session.run(async () => {
          const groups = document.querySelectorAll('.month-group').length;
          return groups > 0 ? { groups, rail: document.querySelector('[data-testid="rail-status"] span').textContent } : null;
        }),
      { what: 'the month groups' },
    );
    saveArtifact('statements-during-update.png', await session.screenshot());
    assert.equal(seen.rail, 'Reading', 'the page showed its months while the update still ran');
  });
});
