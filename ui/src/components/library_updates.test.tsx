// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PluginKind, UpdateStatus } from '../lib/commands';
import { notices } from '../state/notifications';
import { Failure, fakeBackend, type Handler } from '../testing/fake_backend';
import { click, render, settle, type Rendered } from '../testing/render';
import { LibraryUpdatesPanel } from './library_updates';

let view: Rendered | null = null;

beforeEach(() => notices.set([]));
afterEach(() => {
  view?.unmount();
  view = null;
  vi.unstubAllGlobals();
});

const status = (fileName: string, installedVersion: number, libraryVersion: number | null, edited = false, path = `in/${fileName}`): UpdateStatus => ({
  fileName,
  path,
  name: fileName.replace(/\.yaml$/, ''),
  kind: fileName.includes('parser') ? 'parser' : 'rule',
  installedVersion,
  libraryVersion,
  edited,
});

let installed = 0;
let closed = 0;

async function show(handlers: Record<string, Handler>, kind: PluginKind = 'parser') {
  installed = 0;
  closed = 0;
  const backend = fakeBackend(handlers);
  view = await render(
    <LibraryUpdatesPanel kind={kind} onInstalled={() => (installed += 1)} onClose={() => (closed += 1)} />,
  );
  await settle();
  return backend;
}

const rows = () => [...view!.container.querySelectorAll('tr')].map((r) => [...r.querySelectorAll('td')].map((c) => c.textContent));
const button = (text: string) => [...view!.container.querySelectorAll('button')].find((b) => b.textContent === text) ?? null;
const noticeTexts = () => notices.get().map((n) => [n.kind, n.text]);

describe('the library-updates panel', () => {
  it('shows that it is checking until the first answer', async () => {
    let answer: (list: UpdateStatus[]) => void = () => {};
    await show({ library_check: () => new Promise((resolve) => (answer = resolve)) });
    expect(view!.container.textContent).toContain('Checking the library…');
    answer([]);
    await settle();
    expect(view!.container.textContent).not.toContain('Checking the library…');
  });

  it.each<[PluginKind, string]>([
    ['parser', 'None of your parsers came from the library yet. Find plugins for your banks on Sources (add or edit a bank), or browse the library.'],
    ['rule', 'None of your rule plugins came from the library yet. browse the library.'],
  ])('says when no %s came from the library, keeping only entries of its kind', async (kind, text) => {
    const other = kind === 'parser' ? status('home-rule.yaml', 1, 1) : status('icici-parser.yaml', 1, 1);
    const backend = await show({ library_check: () => [other] }, kind);
    expect(view!.container.querySelector('.library-none')?.textContent).toBe(text);
    await click(button('browse the library'));
    expect(backend.named('__shell/open_url').map((c) => c.args.url)).toEqual(['https://ondrake.tarvo.app/plugins']);
  });

  it('shows each entry with its version and action', async () => {
    await show({
      library_check: () => [
        status('gone-parser.yaml', 3, null),
        status('fresh-parser.yaml', 2, 2),
        status('older-parser.yaml', 1, 4),
        status('mine-parser.yaml', 1, 2, true),
        status('ahead-parser.yaml', 5, 4),
      ],
    });
    expect(rows()).toEqual([
      ['gone-parsergone-parser.yaml', 'no longer in the library', ''],
      ['fresh-parserfresh-parser.yaml', 'version 2', 'Up to date'],
      ['older-parserolder-parser.yaml', 'version 1 → 4', 'Update'],
      [
        'mine-parsermine-parser.yamlYou changed this plugin: updating keeps your copy and saves the new version as a separate file.',
        'version 1 → 2',
        'Update',
      ],
      ['ahead-parserahead-parser.yaml', 'version 5', 'Up to date'],
    ]);
  });

  it('updates an edited plugin beside the user copy, then shows the copy with its kept newer version', async () => {
    let after = false;
    const backend = await show({
      library_check: () =>
        after
          ? [status('mine-parser.yaml', 1, 2, true, 'in/mine'), status('mine-v2-parser.yaml', 2, 2, false, 'in/mine')]
          : [status('mine-parser.yaml', 1, 2, true, 'in/mine')],
      library_install: () => {
        after = true;
        return { fileName: 'mine-v2-parser.yaml', version: 2, changed: true, keptYours: 'mine-parser.yaml' };
      },
    });
    await click(button('Update'));
    await settle();
    await settle();
    expect(backend.named('library_install').map((c) => c.args)).toEqual([{ path: 'in/mine' }]);
    expect(backend.named('library_check').length).toBe(2);
    expect(installed).toBe(1);
    expect(noticeTexts()).toEqual([
      [
        'ok',
        'Saved version 2 as mine-v2-parser.yaml. Your edited mine-parser.yaml is unchanged and still linked; switch a bank to the new file on Sources if you want it.',
      ],
    ]);
    expect(rows()).toEqual([
      [
        'mine-parsermine-parser.yamlYour edited copy. Version 2 is saved as mine-v2-parser.yaml; link a bank to it on Sources to use it.',
        'version 1 → 2',
        '',
      ],
      ['mine-v2-parsermine-v2-parser.yaml', 'version 2', 'Up to date'],
    ]);
  });

  it('runs one update at a time and names the plain update', async () => {
    let finish: () => void = () => {};
    await show({
      library_check: () => [status('a-parser.yaml', 1, 2), status('b-parser.yaml', 1, 3)],
      library_install: () =>
        new Promise((resolve) => {
          finish = () => resolve({ fileName: 'a-parser.yaml', version: 2, changed: true, keptYours: null });
        }),
    });
    await click(view!.container.querySelectorAll('tr button')[0]);
    const buttons = [...view!.container.querySelectorAll<HTMLButtonElement>('tr button')];
    expect(buttons.map((b) => [b.textContent, b.disabled])).toEqual([
      ['Updating…', true],
      ['Update', true],
    ]);
    finish();
    await settle();
    await settle();
    expect(noticeTexts()).toEqual([['ok', 'Updated a-parser.yaml to version 2.']]);
    expect([...view!.container.querySelectorAll<HTMLButtonElement>('tr button')].map((b) => b.disabled)).toEqual([false, false]);
  });

  it('shows a failed check in an error box and a failed update as an error notice, staying open', async () => {
    await show({ library_check: () => new Failure('The plugin library could not be reached.') });
    expect(view!.container.querySelector('.error-box')?.textContent).toBe('The plugin library could not be reached.');
    expect(view!.container.textContent).not.toContain('Checking the library…');
    view!.unmount();

    await show({
      library_check: () => [status('a-parser.yaml', 1, 2)],
      library_install: () => new Failure('The download of a-parser.yaml was cut off.'),
    });
    await click(button('Update'));
    expect(noticeTexts()).toEqual([['error', 'The download of a-parser.yaml was cut off.']]);
    expect(installed).toBe(0);
    expect(button('Update')).not.toBeNull();
    await click(button('Close'));
    expect(closed).toBe(1);
  });
});
