// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Preview } from '../../lib/commands';
import { Failure, fakeBackend, type Handler } from '../../testing/fake_backend';
import { click, render, settle, typeInto, type Rendered } from '../../testing/render';
import { AssistantTab } from './assistant_tab';
import type { LastPreview, ParserEditorView } from './editor_view';

let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  vi.unstubAllGlobals();
});

const rulesText = 'name: ICICI\nfileTypes: [pdf]\npdf:\n  pattern: x\n';

function editor(over: Partial<ParserEditorView> = {}): ParserEditorView {
  return {
    fileName: 'icici-parser.yaml',
    name: 'ICICI',
    newFileName: 'icici-parser.yaml',
    text: rulesText,
    unsaved: false,
    save: async () => true,
    statementsPath: '/home/u/Statements/ICICI Bank',
    password: { kind: 'auto' },
    selectedFile: '/home/u/Statements/ICICI Bank/2026-04/a.pdf',
    lastPreview: null,
    databasePath: '/home/u/Statements/transactions.sqlite',
    accounts: [],
    ...over,
  };
}

const preview = (text: string): LastPreview => {
  const p: Preview = {
    fileType: 'pdf',
    pages: ['page'],
    rows: [],
    readError: null,
    pluginErrors: [],
    output: {
      fields: [['account', '1234']],
      rows: [
        { seq: 1, rowType: 'transaction', date: '2026-04-01', description: 'Rent', debit: 1000, credit: null },
        { seq: 2, rowType: 'transaction', date: '2026-04-02', description: 'Salary', debit: null, credit: 5000.5 },
        { seq: 3, rowType: 'balance', date: '2026-04-30', description: 'Closing', balance: 9000 },
      ],
      unmatched: [{ page: 1, reason: "pdf.pattern didn't match", text: 'B/F 100' }],
      warnings: ['w1'],
      skipped: 2,
    },
  };
  return { preview: p, relative: '2026-04/a.pdf', text };
};

async function show(ed: ParserEditorView, handlers: Record<string, Handler> = {}, onUse = vi.fn()) {
  const backend = fakeBackend({ validate_plugin: () => [], build_prompt: () => '# Prompt', ...handlers });
  view = await render(<AssistantTab editor={ed} onUseYaml={onUse} />);
  await settle();
  return { backend, onUse };
}

const text = () => view!.container.textContent ?? '';
const button = (label: string) =>
  [...view!.container.querySelectorAll('button')].find((b) => b.textContent === label) ?? null;
const boxes = () => [...view!.container.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')];

describe('AssistantTab', () => {
  it.each([
    {
      name: 'a saved plugin',
      ed: editor(),
      mode: 'Update prompt for icici-parser.yaml: the AI gets the plugin as it is in the editor (unsaved edits included) and returns the complete updated file.',
      placeholder: 'e.g. also read the IFSC code; ignore the B/F line',
      status: 'The prompt includes the plugin format, the statements path, the plugin file path, and the plugin as it is in the editor (unsaved edits included).',
    },
    {
      name: 'a new plugin with a name and no rules',
      ed: editor({ fileName: null, name: 'ICICI Savings', newFileName: 'icici-savings-parser.yaml', text: 'name: ICICI Savings\n' }),
      mode: 'Create prompt for a new plugin (icici-savings-parser.yaml). After you save it, prompts for this plugin become update prompts.',
      placeholder: 'e.g. savings account statements, monthly PDF',
      status: 'The prompt includes the plugin format, the statements path, the plugin file path.',
    },
    {
      name: 'a new plugin without a name',
      ed: editor({ fileName: null, name: ' ', text: 'name: ""\n' }),
      mode: 'Create prompt for a new plugin. After you save it, prompts for this plugin become update prompts.',
      placeholder: 'e.g. savings account statements, monthly PDF',
      status: 'Enter the plugin name at the top first.',
    },
  ])('shows the mode line, placeholder and status line for $name', async ({ ed, mode, placeholder, status }) => {
    await show(ed);
    expect(view!.container.querySelector('.assistant-mode')?.textContent).toBe(mode);
    expect(view!.container.querySelector('input[type="text"]')?.getAttribute('placeholder')).toBe(placeholder);
    expect(view!.container.querySelector('.status-line')?.textContent).toBe(status);
  });

  it.each([
    { name: 'a saved plugin', ed: editor(), asked: true },
    { name: 'a new plugin with rules', ed: editor({ fileName: null, text: rulesText }), asked: true },
    { name: 'a new plugin without rules', ed: editor({ fileName: null, text: 'name: x\n' }), asked: false },
  ])('validates the text only for $name and shows the problems', async ({ ed, asked }) => {
    const { backend } = await show(ed, { validate_plugin: () => ['pdf.pattern: needs an amount, debit or credit group'] });
    expect(backend.named('validate_plugin').length > 0).toBe(asked);
    if (asked) {
      expect(backend.named('validate_plugin')[0]!.args).toEqual({ content: ed.text, kind: 'parser', fileName: null });
      expect(view!.container.querySelector('.assistant-problems')?.textContent).toBe(
        '1 problem in the current YAML: included in the prompt automaticallypdf.pattern: needs an amount, debit or credit group',
      );
    } else {
      expect(view!.container.querySelector('.assistant-problems')).toBeNull();
    }
  });

  it('counts a failed validation as no problems', async () => {
    await show(editor(), { validate_plugin: () => new Failure('broken') });
    expect(view!.container.querySelector('.assistant-problems')).toBeNull();
  });

  it.each([
    { name: 'a blank statements path', ed: editor({ statementsPath: '  ' }), enabled: false },
    { name: 'a blank name', ed: editor({ name: '' }), enabled: false },
    { name: 'a path and a name', ed: editor(), enabled: true },
  ])('enables "Generate prompt" only with a name and a path: $name', async ({ ed, enabled }) => {
    await show(ed);
    expect(button('Generate prompt')?.disabled).toBe(!enabled);
  });

  it('sends the request without preview results by default and shows the prompt', async () => {
    const { backend } = await show(editor({ lastPreview: preview(rulesText) }));
    await typeInto(view!.container.querySelector('input[type="text"]'), 'ignore the B/F line');
    await click(boxes()[0]!);
    await click(button('Generate prompt'));
    expect(backend.named('build_prompt')[0]!.args).toEqual({
      req: {
        fileName: 'icici-parser.yaml',
        newName: 'ICICI',
        statementsPath: '/home/u/Statements/ICICI Bank',
        password: { kind: 'auto' },
        includeSample: true,
        sampleFile: '/home/u/Statements/ICICI Bank/2026-04/a.pdf',
        request: 'ignore the B/F line',
        currentYaml: rulesText,
        previewResults: null,
      },
    });
    expect(view!.container.querySelector<HTMLTextAreaElement>('textarea[aria-label="Prompt"]')?.value).toBe('# Prompt');
    expect(text()).toContain(
      'Paste it into your AI. It replies with the whole plugin in one YAML code block: copy that (or the whole reply) and paste it below.After this first prompt, you can keep asking the same AI for changes yourself if required (e.g. “the B/F line is unmatched, fix it”). Ask it to reply with the complete YAML in one code block each time.',
    );
  });

  it.each([
    {
      name: 'the current text',
      ran: rulesText,
      hint: 'From 2026-04/a.pdf: 3 transactions, 1 unmatched. Unmatched records contain statement text, which is sent to the AI.',
      matches: true,
    },
    {
      name: 'an older text',
      ran: 'name: old\n',
      hint: 'From 2026-04/a.pdf: 3 transactions, 1 unmatched (made with an earlier version of the YAML; re-run the preview to refresh). Unmatched records contain statement text, which is sent to the AI.',
      matches: false,
    },
  ])('sends the preview results of a preview made with $name', async ({ ran, hint, matches }) => {
    const { backend } = await show(editor({ lastPreview: preview(ran) }));
    expect(text()).toContain(hint);
    await click(boxes()[1]!);
    await click(button('Generate prompt'));
    const req = backend.named('build_prompt')[0]!.args.req as Record<string, unknown>;
    expect(req.previewResults).toEqual({
      file: '2026-04/a.pdf',
      transactions: 3,
      moneyIn: 5000.5,
      moneyOut: 1000,
      fieldsFound: ['account'],
      warnings: ['w1'],
      unmatched: [{ page: 1, reason: "pdf.pattern didn't match", text: 'B/F 100' }],
      skipped: 2,
      matchesCurrent: matches,
    });
  });

  it('keeps the preview box disabled and unticked without a preview', async () => {
    await show(editor());
    expect(boxes()[1]!.disabled).toBe(true);
    expect(boxes()[1]!.checked).toBe(false);
    expect(text()).toContain('Open a statement first (the Parsed tab); then the AI can see exactly what went wrong.');
  });

  it('shows a failed prompt in the error box', async () => {
    await show(editor(), { build_prompt: () => new Failure('statements path not found') });
    await click(button('Generate prompt'));
    expect(view!.container.querySelector('.error-box')?.textContent).toBe('statements path not found');
    expect(view!.container.querySelector('textarea[aria-label="Prompt"]')).toBeNull();
  });

  it.each([
    { name: 'the clipboard takes it', works: true, label: 'Copied ✓', error: null },
    { name: 'the clipboard refuses', works: false, label: 'Copy prompt', error: "Couldn't copy; select the text and copy it instead." },
  ])('copies the prompt when $name', async ({ works, label, error }) => {
    const writeText = vi.fn(async () => {
      if (!works) throw new Error('denied');
    });
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    await show(editor());
    await click(button('Generate prompt'));
    await click(button('Copy prompt'));
    expect(writeText).toHaveBeenCalledWith('# Prompt');
    expect(button(label)).not.toBeNull();
    expect(view!.container.querySelector('.error-box')?.textContent ?? null).toBe(error);
  });
});

describe('ReplyPaste in the parser assistant', () => {
  const reply = () => view!.container.querySelector('textarea[aria-label="AI reply"]');

  it('is disabled while the reply is blank', async () => {
    await show(editor());
    expect(button('Use this YAML')?.disabled).toBe(true);
    await typeInto(reply(), '  \n ');
    expect(button('Use this YAML')?.disabled).toBe(true);
    await typeInto(reply(), 'yes');
    expect(button('Use this YAML')?.disabled).toBe(false);
  });

  it.each([
    { name: 'without unsaved edits', unsaved: false, answer: null, asked: false, used: true },
    { name: 'with unsaved edits, replaced', unsaved: true, answer: true, asked: true, used: true },
    { name: 'with unsaved edits, kept', unsaved: true, answer: false, asked: true, used: false },
  ])('hands the extracted YAML to the editor $name', async ({ unsaved, answer, asked, used }) => {
    const { backend, onUse } = await show(editor({ unsaved }), {
      yaml_from_ai_reply: () => 'name: From AI\n',
      '__shell/ask': () => answer,
    });
    await typeInto(reply(), 'Here you go:\n```yaml\nname: From AI\n```');
    await click(button('Use this YAML'));
    expect(backend.named('yaml_from_ai_reply')[0]!.args).toEqual({ reply: 'Here you go:\n```yaml\nname: From AI\n```' });
    const asks = backend.named('__shell/ask');
    expect(asks.length).toBe(asked ? 1 : 0);
    if (asked) {
      expect(asks[0]!.args).toMatchObject({
        message: "Replace the YAML in the editor with the AI's reply? Your unsaved edits will be lost.",
        kind: 'warning',
        okLabel: 'Replace',
        cancelLabel: 'Keep my edits',
      });
    }
    expect(onUse.mock.calls).toEqual(used ? [['name: From AI\n']] : []);
  });

  it('shows a failed extraction and hands nothing over', async () => {
    const { onUse } = await show(editor(), { yaml_from_ai_reply: () => new Failure('no YAML found') });
    await typeInto(reply(), 'hello');
    await click(button('Use this YAML'));
    expect(view!.container.querySelector('.error-box')?.textContent).toBe('no YAML found');
    expect(onUse).not.toHaveBeenCalled();
  });
});
