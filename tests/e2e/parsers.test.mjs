// The Parsers page in the real window against the real back end: a new parser written, previewed on
// a CSV statement beside its table view, and saved into the plugins folder.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { csvParserYaml, saveArtifact, startWorld } from './harness.mjs';

let world;

before(async () => {
  world = await startWorld();
});

after(async () => {
  await world?.stop();
});


describe('the Parsers page', () => {
  it('writes a new parser, previews it on a CSV statement and saves it', async () => {
    const folder = join(world.home.root, 'Bank');
    mkdirSync(folder, { recursive: true });
    writeFileSync(
      join(folder, 'april.csv'),
      'Date,Narration,Withdrawal,Deposit\n2026-04-01,Rent,1000.00,\n2026-04-02,Salary,,5000.00\n',
    );
    const session = await world.openReady();
    const textOf = async (css) => {
      const found = await session.findAll(css);
      return found.length > 0 ? session.text(found[0]) : null;
    };
    const waitText = (css, wanted) =>
      session.waitFor(async () => (await textOf(css)) === wanted, { what: `${css} to read ${wanted}` });
    try {
      await session.click((await session.findAll('nav.rail .rail-entry'))[6]);
      await waitText('main h1', 'Parsers');
      await waitText('.editor-file', 'Name the plugin; it also decides the file name. · Not saved yet');

      await session.sendKeys(await session.find('.editor-name input'), 'ICICI Savings Account');
      await waitText('.editor-file', 'Will be saved as icici-savings-account-parser.yaml · Unsaved changes');

      await session.click((await session.findAll('.preview-tabs .tab'))[1]);
      await session.run(async (yaml) => {
        const area = document.querySelector('textarea[aria-label="YAML"]');
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, yaml);
        area.dispatchEvent(new Event('input', { bubbles: true }));
      }, csvParserYaml);

      await session.sendKeys(await session.find('.test-statement input'), folder);
      await waitText('.files-hint', '1 PDF/CSV/Excel file found (sub-folders included)');
      await session.click((await session.findAll('.preview-tabs .tab'))[0]);
      await session.waitFor(async () => (await session.findAll('.parsed-rows tbody tr')).length === 2, {
        what: 'the two parsed rows',
      });
      const cells = [];
      for (const cell of await session.findAll('.parsed-rows tbody tr:first-child td')) cells.push(await session.text(cell));
      // date, description and the amounts first; amounts in the Numbers setting (Indian by default)
      assert.deepEqual(cells, ['2026-04-01', 'Rent', '1,000.00', '', '', 'transaction', '']);
      await session.waitFor(async () => (await session.findAll('.viewer-grid')).length === 1, { what: 'the table view' });

      await session.click(await session.find('.editor-header .button-main'));
      await waitText('.editor-file', 'File icici-savings-account-parser.yaml · Saved');
      await waitText('.plugin-entry-on .plugin-entry-file', 'icici-savings-account-parser.yaml');
      saveArtifact('parsers.png', await session.screenshot());
    } finally {
      await session.delete();
    }
  });
});
