// The Rules page in the real window against the real back end, on a store with rows in two months:
// a new rule plugin typed and dry-run, a YAML error, Save & apply with its Restore, Re-apply and
// Delete; and the Data page's "Change category" arriving in the rule assistant.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { csvParserYaml, saveArtifact, startWorldWithDialogs } from './harness.mjs';

let world;
let shellDir;

before(async () => {
  ({ world, shellDir } = await startWorldWithDialogs());
});

after(async () => {
  await world?.stop();
});

/** The answers the next question dialogs get, in order. */
const answer = (...answers) => writeFileSync(join(shellDir, 'dialogs.json'), JSON.stringify(answers));

const ruleYaml = [
  'name: X',
  'description: ""',
  'priority: 100',
  'rules:',
  '  - match: { description: SWIGGY }',
  '    kind: expense',
  '    type: non-essential',
  '    category: Food',
  '',
].join('\n');

const pages = { data: 2, rules: 7 };

/** A session with helpers for reading and waiting on the page. */
function helpers(session) {
  const textOf = async (css) => {
    const found = await session.findAll(css);
    return found.length > 0 ? session.text(found[0]) : null;
  };
  const texts = async (css) => Promise.all((await session.findAll(css)).map((e) => session.text(e)));
  const waitText = (css, wanted) =>
    session.waitFor(async () => ((await textOf(css)) === wanted ? true : undefined), { what: `${css} to read ${wanted}` });
  const waitMatch = (css, pattern) =>
    session.waitFor(
      async () => {
        const text = await textOf(css);
        return text !== null && pattern.test(text) ? text : undefined;
      },
      { what: `${css} to match ${pattern}` },
    );
  const buttonNamed = async (label) => {
    for (const b of await session.findAll('button')) if ((await session.text(b)) === label) return b;
    return null;
  };
  const clickButton = async (label) => session.click(await session.waitFor(() => buttonNamed(label), { what: `the button ${label}` }));
  const tab = async (label) => {
    for (const t of await session.findAll('.tab')) if ((await session.text(t)).startsWith(label)) return t;
    throw new Error(`no tab ${label}`);
  };
  /** Waits until the button of this label is there and enabled (or disabled); answers it. */
  const waitEnabled = (label, enabled = true) =>
    session.waitFor(
      async () => {
        const b = await buttonNamed(label);
        return b !== null && (await session.cmd('GET', `/element/${b}/enabled`)) === enabled ? b : undefined;
      },
      { what: `${label} to be ${enabled ? 'enabled' : 'disabled'}` },
    );
  const setYaml = (yaml) =>
    session.run(async (text) => {
      const area = document.querySelector('textarea[aria-label="YAML"]');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, text);
      area.dispatchEvent(new Event('input', { bubbles: true }));
    }, yaml);
  const ipc = (name, args = {}) =>
    session.run(async (n, a) => (await import('/assets/ipc.js')).invoke(n, a), name, args);
  const goTo = async (page) => session.click((await session.findAll('nav.rail .rail-entry'))[pages[page]]);
  return { textOf, texts, waitText, waitMatch, buttonNamed, clickButton, tab, waitEnabled, setYaml, ipc, goTo };
}

/** A parser saved and run over two months of CSV statements; answers the settings in use. */
async function storeTwoMonths(h) {
  const folder = join(world.home.root, 'Bank');
  for (const [month, rows] of [
    ['2026-03', ['2026-03-05,SWIGGY ORDER 111,250.00,', '2026-03-25,SALARY ACME,,50000.00']],
    ['2026-04', ['2026-04-06,SWIGGY ORDER 222,300.00,', '2026-04-10,RENT APRIL,20000.00,']],
  ]) {
    mkdirSync(join(folder, month), { recursive: true });
    writeFileSync(join(folder, month, 'statement.csv'), `Date,Narration,Withdrawal,Deposit\n${rows.join('\n')}\n`);
  }
  const parser = await h.ipc('save_plugin', { fileName: null, content: csvParserYaml, kind: 'parser' });
  const report = await h.ipc('run_plugin', {
    fileName: parser.fileName,
    statementsPath: folder,
    password: { kind: 'none' },
    replaceOther: false,
  });
  assert.equal(report.files.filter((f) => f.error === null).length, 2, JSON.stringify(report));
  return h.ipc('get_settings');
}

const sql = (database, query) => execFileSync('sqlite3', [database, query], { encoding: 'utf8' }).trim();
const foodRows = (database) => sql(database, "SELECT count(*) FROM transactions WHERE category = 'Food'");

describe('the Rules page', () => {
  it('says the file stays saved when there is no database to apply the rules to', async () => {
    const session = await world.openReady();
    const h = helpers(session);
    try {
      const settings = await h.ipc('get_settings');
      assert.equal(existsSync(settings.databasePath), false);
      await h.goTo('rules');
      await h.waitText('main h1', 'Rules');
      await h.clickButton('+ New');
      await h.waitText('.editor-file', 'Name the plugin; it also decides the file name. · Not saved yet');
      await session.click(await h.tab('YAML'));
      await h.setYaml(ruleYaml);
      await h.waitText('.editor-file', 'Will be saved as x-rule.yaml · Unsaved changes');
      // Nothing stored yet: the Unmatched tab says so and where statements are added.
      await session.click(await h.tab('Unmatched rows'));
      await h.waitMatch('.unmatched-tab', /^No statements are stored yet, so there are no rows to match\. Add one with “Add statement” on the Statements page, or sync your mail\.$/);
      await session.click(await h.tab('YAML'));
      await session.click(await h.waitEnabled('Save & apply'));
      const notice = await h.waitMatch('.notice-error .notice-text', /^Saved x-rule\.yaml, but applying the rules failed: /);
      assert.match(notice, /^Saved x-rule\.yaml, but applying the rules failed: No parsed transactions yet: run a parser plugin first$/);
      assert.ok(existsSync(join(settings.pluginsDir, 'x-rule.yaml')), 'the rule plugin stays saved');
      await h.waitText('.editor-file', 'File x-rule.yaml · Saved');
      // The next flow starts from a store without rule plugins.
      answer(true);
      await h.clickButton('Delete');
      await session.waitFor(() => !existsSync(join(settings.pluginsDir, 'x-rule.yaml')), { what: 'the file to go' });
    } finally {
      await session.delete();
    }
  });

  it('dry-runs a new plugin, saves and applies it, restores, re-applies and deletes it', async () => {
    const session = await world.openReady();
    const h = helpers(session);
    try {
      const settings = await storeTwoMonths(h);
      const database = settings.databasePath;
      assert.equal(foodRows(database), '0');

      await h.goTo('rules');
      await h.waitText('main h1', 'Rules');
      await h.clickButton('+ New');
      await session.sendKeys(await session.find('.editor-name input'), 'X');
      await h.waitText('.editor-file', 'Will be saved as x-rule.yaml · Unsaved changes');
      await session.click(await h.tab('YAML'));
      await h.setYaml(ruleYaml);

      const banner = await h.waitMatch('.banner-changes', /^Re-classifies 2 rows/);
      assert.equal(banner, 'Re-classifies 2 rows across 2 months (Mar 2026, Apr 2026). See affected rows');
      await h.clickButton('See affected rows');
      await session.waitFor(async () => (await session.findAll('.changed-table tbody tr')).length === 2, {
        what: 'the two affected rows',
      });
      const descriptions = await h.texts('.changed-table tbody td:nth-child(2)');
      assert.deepEqual(descriptions.sort(), ['SWIGGY ORDER 111', 'SWIGGY ORDER 222']);
      assert.equal(await h.textOf('.tab:nth-child(3)'), 'Unmatched rows (2)');

      // A YAML error: the Rules tab says so and Save & apply stays disabled.
      await h.setYaml(`${ruleYaml}  - match: [unclosed\n`);
      // On a busy machine the click may land while the page redraws for the edit: it is repeated
      // until the Rules tab shows the dry run's verdict.
      await session.waitFor(
        async () => {
          const text = await h.textOf('.rule-tab .error-box');
          if (text !== null && /^The YAML can't be read: /.test(text)) return text;
          await session.click(await h.tab('Rules'));
          return undefined;
        },
        { what: "the Rules tab to say the YAML can't be read", timeout: 30000, interval: 250 },
      );
      await h.waitEnabled('Save & apply', false);

      await session.click(await h.tab('YAML'));
      await h.setYaml(ruleYaml);
      await session.click(await h.waitEnabled('Save & apply'));
      const applied = await h.waitMatch('.notice-ok .notice-text', /^Saved x-rule\.yaml and applied the rules/);
      assert.equal(applied, 'Saved x-rule.yaml and applied the rules: 2 of 4 rows classified. A database backup was taken first.');
      assert.ok(existsSync(join(settings.pluginsDir, 'x-rule.yaml')));
      assert.equal(foodRows(database), '2');
      await h.waitText('.editor-file', 'File x-rule.yaml · Saved');
      await h.waitText('.plugin-entry-on .plugin-entry-file', 'x-rule.yaml');
      saveArtifact('rules.png', await session.screenshot());

      answer(true);
      await session.click(await session.find('.notice-ok .notice-action'));
      await h.waitText(
        '.notice-ok .notice-text',
        'Database restored. x-rule.yaml stays saved: its rules apply again at the next data update or with “Re-apply to all history”.',
      );
      assert.equal(foodRows(database), '0', 'the classification from before the apply is back');

      answer(true);
      await h.clickButton('Re-apply to all history');
      await h.waitText('.notice-ok:last-child .notice-text', 'Re-applied the rules to all history: 2 of 4 rows classified.');
      assert.equal(foodRows(database), '2');

      answer(true);
      await h.clickButton('Delete');
      const gone = await h.waitMatch('.notice-ok:last-child .notice-text', /^Deleted the rule plugin “X”\. The file was moved to /);
      assert.equal(existsSync(join(settings.pluginsDir, 'x-rule.yaml')), false);
      const moved = gone.replace(/^.* The file was moved to (.*)\.$/, '$1');
      assert.ok(moved.startsWith(join(settings.pluginsDir, '.deleted')), moved);
      assert.ok(existsSync(moved), `${moved} exists`);
    } finally {
      await session.delete();
    }
  });

  it('opens the rule assistant with the request that "Change category" on a Data row prepared, on the plugin of its rule', async () => {
    const session = await world.openReady();
    const h = helpers(session);
    let rest;
    try {
      // The store of the flow before, classified again so the Data page lists its rows; a
      // catch-all plugin after it, which the Rules page showed last.
      await h.ipc('save_plugin', { fileName: null, content: ruleYaml, kind: 'rule' });
      const catchAll = 'name: Rest\ndescription: ""\npriority: 200\nrules:\n  - kind: ignore\n';
      rest = await h.ipc('save_plugin', { fileName: null, content: catchAll, kind: 'rule' });
      await h.ipc('apply_rules');
      await h.goTo('rules');
      await h.waitText('main h1', 'Rules');
      // The list may still be loading when the heading shows.
      const entry = await session.waitFor(
        async () => {
          for (const e of await session.findAll('.plugin-entry')) if ((await session.text(e)).includes(rest.fileName)) return e;
          return undefined;
        },
        { what: `the entry of ${rest.fileName}` },
      );
      await session.click(entry);
      await h.waitText('.editor-file', `File ${rest.fileName} · Saved`);
      await h.goTo('data');
      await h.waitText('main h1', 'Data');
      await h.clickButton('Change category');
      await h.waitText('main h1', 'Rules');
      const request = await session.waitFor(
        () => session.run(async () => document.querySelector('textarea[aria-label="Request"]')?.value ?? null),
        { what: 'the assistant tab' },
      );
      assert.match(request, /^Change how this transaction is classified:\n- Statement text: /);
      assert.match(request, /\(rule x-rule\.yaml#1\)/);
      assert.equal(await h.textOf('.tab-on'), 'Improve with AI');
      await h.waitText('.editor-file', 'File x-rule.yaml · Saved');
    } finally {
      // The next test counts what the first plugin leaves unmatched: the catch-all goes whatever happened.
      if (rest) {
        await h.ipc('delete_plugin', { fileName: rest.fileName });
        await h.ipc('apply_rules');
      }
      await session.delete();
    }
  });

  it('counts the unmatched rows of a large store and lists the first affected rows in a box that keeps Save & apply in view', async () => {
    const session = await world.openReady();
    const h = helpers(session);
    try {
      // 10,110 more rows: 890 payments and 9,220 purchases that no rule matches, more than the
      // dry run lists.
      const { databasePath } = await h.ipc('get_settings');
      sql(
        databasePath,
        `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10110)
         INSERT INTO transactions (statement_id, seq, date, description, debit, amount, row_type)
         SELECT (SELECT min(id) FROM statements), 1000 + i, printf('2026-04-%02d', 1 + i % 28),
                CASE WHEN i <= 890 THEN printf('BULK PAY %d', i) ELSE printf('BULK SHOP %d', i) END,
                1 + i % 500, -(1 + i % 500), 'transaction'
         FROM n;`,
      );
      const total = Number(sql(databasePath, 'SELECT count(*) FROM transactions'));
      const unmatched = total - Number(foodRows(databasePath));
      const count = unmatched.toLocaleString('en-IN');
      await session.run(async () => localStorage.setItem('odk.ui.rules.tab', '"unmatched"'));
      await h.goTo('rules');
      await h.waitText('main h1', 'Rules');
      await h.waitText('.tab:nth-child(3)', `Unmatched rows (${count})`);
      await h.waitText('.unmatched-tab > p', `${count} rows no rule matches. They're left out of Ondrake until a rule classifies them.`);
      const note = await h.waitMatch('.unmatched-note', /^Showing the first /);
      assert.match(note, new RegExp(`^Showing the first [\\d,]+ of ${count} rows\\.$`));

      await session.click(await h.tab('YAML'));
      await h.setYaml(`${ruleYaml}  - match: { description: BULK PAY }\n    kind: expense\n    type: essential\n    category: Bills\n`);
      await h.waitText('.banner-changes', 'Re-classifies 890 rows across 1 month (Apr 2026). See affected rows');
      await h.clickButton('See affected rows');
      await h.waitText('.changed-note', 'Showing the first 300 of 890 rows.');
      const box = await session.run(async () => {
        const scroller = document.querySelector('.changed-box');
        const save = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Save & apply');
        return {
          scrolls: scroller.scrollHeight > scroller.clientHeight,
          drawn: scroller.querySelectorAll('tbody tr:not(.spacer-row)').length,
          saveBottom: save.getBoundingClientRect().bottom,
          viewport: window.innerHeight,
        };
      });
      saveArtifact('rules-affected-rows.png', await session.screenshot());
      assert.ok(box.scrolls, 'the affected rows scroll inside their box');
      assert.ok(box.drawn < 300, `${box.drawn} of 300 rows drawn`);
      assert.ok(box.saveBottom <= box.viewport, `Save & apply at ${box.saveBottom} px in a window ${box.viewport} px tall`);
      // Scrolled to its end, the box shows the last affected rows.
      const last = await session.run(async () => {
        const scroller = document.querySelector('.changed-box');
        scroller.scrollTop = scroller.scrollHeight;
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        await new Promise((resolve) => setTimeout(resolve, 50));
        const cells = [...scroller.querySelectorAll('tbody tr:not(.spacer-row) td:nth-child(2)')];
        return cells.length;
      });
      assert.ok(last > 0, 'rows are drawn at the end of the box');
      saveArtifact('rules-affected-rows-end.png', await session.screenshot());
    } finally {
      await session.delete();
    }
  });
});
