// @vitest-environment jsdom
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PluginInfo } from '../lib/commands';
import { hasUnsaved, registerUnsaved } from '../state/guard';
import { fakeBackend } from '../testing/fake_backend';
import { click, render, type Rendered } from '../testing/render';
import { PluginList, selectionKey, useSelection, type Selection } from './plugin_list';

let view: Rendered | null = null;

afterEach(() => {
  view?.unmount();
  view = null;
  registerUnsaved('editor', false);
  vi.unstubAllGlobals();
});

const plugin = (fileName: string, name: string | null, errors: string[] = []): PluginInfo => ({
  fileName,
  path: `/plugins/${fileName}`,
  kind: 'parser',
  name,
  errors,
});

const plugins = [
  plugin('icici-parser.yaml', 'ICICI Savings'),
  plugin('broken-parser.yaml', '', ['rules[0].date: required', 'version: must be a number']),
];

const entries = () => [...view!.container.querySelectorAll('.plugin-entry')];
const button = (text: string) =>
  [...view!.container.querySelectorAll('button')].find((b) => b.textContent === text) ?? null;

describe('the plugin list', () => {
  it.each<[string, Selection, string[]]>([
    ['highlights the plugin being edited', { mode: 'edit', fileName: 'icici-parser.yaml' }, ['ICICI Savingsicici-parser.yaml']],
    ['highlights only the unsaved new plugin', { mode: 'new' }, ['New parsernot saved yet']],
    ['highlights nothing before the list loaded', null, []],
  ])('%s', async (_case, selection, highlighted) => {
    view = await render(
      <PluginList plugins={plugins} selection={selection} newLabel="New parser" onChoose={() => {}} onNew={() => {}} />,
    );
    expect([...view.container.querySelectorAll('.plugin-entry-on')].map((e) => e.textContent)).toEqual(highlighted);
  });

  it('shows the name or else the file name, the invalid badge with every error, the note and detail lines', async () => {
    view = await render(
      <PluginList
        plugins={plugins}
        selection={null}
        newLabel="New parser"
        note="Linked banks are listed under each parser."
        detail={(p) => (p.fileName === 'icici-parser.yaml' ? 'ICICI Bank · Savings' : null)}
        onChoose={() => {}}
        onNew={() => {}}
      />,
    );
    expect(view.container.querySelector('.plugin-list-note')?.textContent).toBe('Linked banks are listed under each parser.');
    expect(entries().map((e) => e.textContent)).toEqual([
      'ICICI Savingsicici-parser.yamlICICI Bank · Savings',
      'broken-parser.yamlinvalidbroken-parser.yaml',
    ]);
    const badge = entries()[1].querySelector('.badge')!;
    expect(badge.className).toBe('badge badge-failed');
    expect(badge.parentElement!.getAttribute('title')).toBe('rules[0].date: required\nversion: must be a number');
    expect(entries()[0].querySelector('.badge')).toBeNull();
  });

  it('reports the chosen file name and a press of + New', async () => {
    const chosen: string[] = [];
    let news = 0;
    view = await render(
      <PluginList
        plugins={plugins}
        selection={null}
        newLabel="New parser"
        onChoose={(f) => chosen.push(f)}
        onNew={() => (news += 1)}
      />,
    );
    await click(entries()[1]);
    await click(button('+ New'));
    expect(chosen).toEqual(['broken-parser.yaml']);
    expect(news).toBe(1);
  });
});

// A page in miniature: the list, and an editor made afresh for each selection.
function Harness() {
  const { selection, request } = useSelection({ mode: 'edit', fileName: 'icici-parser.yaml' });
  return (
    <>
      <PluginList
        plugins={plugins}
        selection={selection}
        newLabel="New parser"
        onChoose={(fileName) => void request({ mode: 'edit', fileName })}
        onNew={() => void request({ mode: 'new' })}
      />
      <Editor key={selectionKey(selection)} />
    </>
  );
}

function Editor() {
  const [text, setText] = useState('fresh');
  return (
    <button type="button" className="editor" onClick={() => setText('edited')}>
      {text}
    </button>
  );
}

describe('changing the selection', () => {
  const selected = () => view!.container.querySelector('.plugin-entry-on')?.textContent;
  const editor = () => view!.container.querySelector('.editor')!;

  it('does nothing for the plugin already chosen, not even with unsaved changes', async () => {
    const backend = fakeBackend();
    view = await render(<Harness />);
    await click(editor());
    registerUnsaved('editor', true);
    await click(entries()[0]);
    expect(backend.named('__shell/ask')).toEqual([]);
    expect(editor().textContent).toBe('edited');
  });

  it.each([
    ['Keep editing keeps the plugin and its editor', false, 'ICICI Savingsicici-parser.yaml', 'edited', true],
    ['Discard changes switches to a fresh editor', true, 'New parsernot saved yet', 'fresh', false],
  ])('%s', async (_case, answer, shown, editorText, stillUnsaved) => {
    const backend = fakeBackend({ '__shell/ask': () => answer });
    view = await render(<Harness />);
    await click(editor());
    registerUnsaved('editor', true);
    await click(button('+ New'));
    expect(backend.named('__shell/ask').map((c) => c.args.okLabel)).toEqual(['Discard changes']);
    expect(selected()).toBe(shown);
    expect(editor().textContent).toBe(editorText);
    expect(hasUnsaved()).toBe(stillUnsaved);
  });

  it('switches without a question when nothing is unsaved', async () => {
    const backend = fakeBackend();
    view = await render(<Harness />);
    await click(editor());
    await click(entries()[1]);
    expect(backend.named('__shell/ask')).toEqual([]);
    expect(selected()).toBe('broken-parser.yamlinvalidbroken-parser.yaml');
    expect(editor().textContent).toBe('fresh');
  });
});
