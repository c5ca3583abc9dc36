// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PluginKind, ShareDraft } from '../lib/commands';
import { notices } from '../state/notifications';
import { Failure, fakeBackend, type Handler } from '../testing/fake_backend';
import { click, render, settle, typeInto, type Rendered } from '../testing/render';
import { detailsFromForm, formFromDraft, problemLines, SharePanel, type ShareForm } from './share_panel';

let view: Rendered | null = null;

beforeEach(() => {
  notices.set([]);
  localStorage.clear();
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

// The library details of the plugin, and what the form sends back unchanged.
const details = {
    country: 'India',
    institution: 'ICICI Bank',
    statementType: 'Savings account',
    emailDomains: ['@icicibank.com', '@icici.bank.in'],
    author: { name: 'Asha', link: 'https://asha.example' },
    maintainer: 'asha-k',
  };

const draft = (over: Partial<ShareDraft> = {}): ShareDraft => ({
  kind: 'parser',
  pluginName: 'ICICI Savings',
  version: 1,
  library: details,
  path: 'india/icici-bank/savings-parser.yaml',
  yaml: 'name: ICICI Savings\nversion: 1\n',
  problems: [],
  lastShared: null,
  ...over,
});

/** Under fake timers: lets the given time pass, with every promise and effect it starts. */
const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

/** Types into several fields at once, with no time passing between them. */
async function typeAll(entries: [Element | null, string][]) {
  await act(async () => {
    for (const [element, value] of entries) {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set?.call(element, value);
      element?.dispatchEvent(new Event('input', { bubbles: true }));
    }
  });
}

let saved = 0;
let closed = 0;

async function show(handlers: Record<string, Handler>, opts: { kind?: PluginKind; unsaved?: boolean } = {}) {
  saved = 0;
  closed = 0;
  const backend = fakeBackend(handlers);
  view = await render(
    <SharePanel
      fileName="icici-parser.yaml"
      kind={opts.kind ?? 'parser'}
      unsaved={opts.unsaved ?? false}
      onSaved={() => (saved += 1)}
      onClose={() => (closed += 1)}
    />,
  );
  await settle();
  return backend;
}

const inputs = () => [...view!.container.querySelectorAll<HTMLInputElement>('input[type="text"]')];
const field = (label: string) =>
  [...view!.container.querySelectorAll('label.field')].find((l) => l.querySelector('.field-label')?.textContent === label)?.querySelector('input') ?? null;
const boxes = () => [...view!.container.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')];
const button = (text: string) =>
  [...view!.container.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === text) ?? null;
const title = () => view!.container.querySelector('.card-title')?.textContent;
const noticeTexts = () => notices.get().map((n) => [n.kind, n.text]);

async function tickBoth() {
  await click(boxes()[0]);
  await click(boxes()[1]);
}

describe('the share form', () => {
  it('asks without details, fills the form, then asks again with the details 300 ms later', async () => {
    vi.useFakeTimers();
    const backend = await show({ share_prepare: () => draft() });
    expect(backend.named('share_prepare').map((c) => c.args)).toEqual([{ fileName: 'icici-parser.yaml', details: null }]);
    expect(inputs().map((i) => [i.value, i.placeholder])).toEqual([
      ['India', 'India'],
      ['ICICI Bank', 'ICICI Bank'],
      ['Savings account', 'Savings account'],
      ['@icicibank.com, @icici.bank.in', '@icicibank.com'],
      ['Asha', 'Anonymous'],
      ['https://asha.example', 'https://…'],
      ['asha-k', "leave empty if you don't have one"],
    ]);
    await advance(299);
    expect(backend.named('share_prepare')).toHaveLength(1);
    await advance(1);
    expect(backend.named('share_prepare').map((c) => c.args.details)).toEqual([
      null,
      details,
    ]);
    expect(view!.container.querySelector('.share-goes')?.textContent).toBe(
      'Goes to india/icici-bank/savings-parser.yaml in the library, as version 1.',
    );
  });

  it('asks once with the newest details after quick changes', async () => {
    vi.useFakeTimers();
    const backend = await show({ share_prepare: () => draft() });
    await advance(300);
    expect(backend.named('share_prepare')).toHaveLength(2);
    await typeAll([
      [field('Country'), 'Ind'],
      [field('Country'), 'Indonesia'],
      [field('Your GitHub username, to look after it (optional)'), '@asha'],
    ]);
    await advance(299);
    expect(backend.named('share_prepare')).toHaveLength(2);
    await advance(1);
    // Nothing else is waiting to ask: the three changes led to one question.
    expect(vi.getTimerCount()).toBe(0);
    const asked = backend.named('share_prepare').map((c) => c.args.details as { country: string; maintainer: string } | null);
    expect(asked.length).toBe(3);
    expect([asked[2]?.country, asked[2]?.maintainer]).toEqual(['Indonesia', 'asha']);
  });

  it('shows only the country and the author fields for a rule plugin', async () => {
    await show({ share_prepare: () => draft({ kind: 'rule', library: null }) }, { kind: 'rule' });
    expect([...view!.container.querySelectorAll('.field-label')].map((l) => l.textContent)).toEqual([
      'Country',
      'Your name, as shown on the plugin (optional)',
      'Your web page (optional)',
      'Your GitHub username, to look after it (optional)',
    ]);
    expect(field('Country')?.placeholder).toBe('India, or Global');
    expect(inputs().map((i) => i.value)).toEqual(['', '', '', '']);
  });

  it('shows that it checks the plugin until the first answer, and a failure in the error box', async () => {
    await show({ share_prepare: () => new Promise(() => {}) });
    expect(view!.container.textContent).toContain('Checking the plugin…');
    view!.unmount();
    await show({ share_prepare: () => new Failure("'x.yaml' isn't a valid plugin file name") });
    expect(view!.container.querySelector('.error-box')?.textContent).toBe("'x.yaml' isn't a valid plugin file name");
    expect(view!.container.textContent).not.toContain('Checking the plugin…');
  });

  it.each([
    ['a path of its own', 'india/hdfc/card-parser.yaml', 1, null, 'Goes to india/hdfc/card-parser.yaml in the library, as version 1.'],
    ['a path from the root', '/etc/passwd', 1, null, 'Goes to … in the library, as version 1.'],
    ['a path beginning with a dash', '-x/y.yaml', 1, null, 'Goes to … in the library, as version 1.'],
    ['a doubled slash', 'india//y.yaml', 1, null, 'Goes to … in the library, as version 1.'],
    ['a part beginning with a dash', 'india/-y.yaml', 1, null, 'Goes to … in the library, as version 1.'],
    [
      'a later version never shared',
      'in/a.yaml',
      3,
      null,
      "Goes to in/a.yaml in the library, as version 3. Updating a plugin that's already in the library? Its version must be higher than the library's.",
    ],
    [
      'a later version than the one shared',
      'in/a.yaml',
      3,
      { version: 2, number: 41, date: '2026-11-02', url: 'https://github.com/x/pull/41' },
      'Goes to in/a.yaml in the library, as version 3. You shared version 2 on 02 Nov 2026 (submission #41).',
    ],
  ])('tells where %s goes', async (_case, path, version, lastShared, line) => {
    await show({ share_prepare: () => draft({ path, version, lastShared }) });
    expect(title()).toBe('Share with the community');
    expect(view!.container.querySelector('.share-goes')?.textContent).toBe(line);
  });

  it('lists the problems with the missing details gathered first', async () => {
    await show({
      share_prepare: () =>
        draft({
          problems: [
            'library.country: required for plugins in the library',
            'library.emailDomains: "icici" should look like @examplebank.com',
            'library.institution: required for plugins in the library',
            'library.author.link: must start with https:// or http://',
            'version: must be raised',
          ],
        }),
    });
    expect(view!.container.querySelector('.share-problems-head')?.textContent).toBe('Fix these before sharing:');
    expect([...view!.container.querySelectorAll('.share-problems li')].map((l) => l.textContent)).toEqual([
      'Fill in: Country, Bank or broker.',
      'emailDomains: "icici" should look like @examplebank.com',
      'library.author.link: must start with https:// or http://',
      'version: must be raised',
    ]);
    await tickBoth();
    expect(button('Send for review')?.disabled).toBe(true);
  });

  it.each([
    ['both boxes ticked', false, true, true, false],
    ['the first box left open', false, false, true, true],
    ['the second box left open', false, true, false, true],
    ['unsaved changes in the editor', true, true, true, true],
  ])('Send for review with %s: disabled %s', async (_case, unsaved, first, second, disabled) => {
    await show({ share_prepare: () => draft() }, { unsaved });
    if (first) await click(boxes()[0]);
    if (second) await click(boxes()[1]);
    expect(button('Send for review')?.disabled).toBe(disabled);
    expect(view!.container.querySelector('.warning-box')?.textContent ?? null).toBe(
      unsaved ? 'Save your changes first: Share sends the saved file.' : null,
    );
  });

  it('copies what will be sent, or says it could not', async () => {
    await show({ share_prepare: () => draft() });
    const written: string[] = [];
    vi.stubGlobal('navigator', { clipboard: { writeText: async (t: string) => void written.push(t) } });
    await click(button('Copy'));
    vi.stubGlobal('navigator', { clipboard: { writeText: async () => Promise.reject(new Error('denied')) } });
    await click(button('Copy'));
    expect(written).toEqual(['name: ICICI Savings\nversion: 1\n']);
    expect(noticeTexts()).toEqual([
      ['ok', 'Copied what will be sent.'],
      ['error', "Couldn't copy; select the text and copy it instead."],
    ]);
  });
});

describe('reading the form', () => {
  const form = (over: Partial<ShareForm>): ShareForm => ({
    country: '',
    institution: '',
    statementType: '',
    emailDomains: '',
    authorName: '',
    authorLink: '',
    github: '',
    ...over,
  });

  it.each([
    ['domains cut at blanks and commas', form({ emailDomains: ' @a.com,, @b.in\t@c.co ' }), { emailDomains: ['@a.com', '@b.in', '@c.co'] }],
    ['a blank author is none', form({ authorName: '  ', authorLink: 'https://x' }), { author: null }],
    ['an author keeps name and link as typed', form({ authorName: ' Asha ', authorLink: '' }), { author: { name: ' Asha ', link: '' } }],
    ['one leading at sign dropped', form({ github: '@@asha' }), { maintainer: '@asha' }],
  ])('%s', (_case, typed, part) => {
    expect(detailsFromForm(typed)).toMatchObject(part);
  });

  it.each([
    ['Anonymous shows an empty name', { author: { name: 'Anonymous' }, maintainer: 'asha' }, ['', 'asha']],
    ['the default maintainer without an author shows empty', { author: { name: 'Anonymous' }, maintainer: 'tarvo' }, ['', '']],
    ['the default maintainer with an author stays', { author: { name: 'Asha' }, maintainer: 'tarvo' }, ['Asha', 'tarvo']],
    ['nothing set', {}, ['', '']],
  ])('%s', (_case, library, [name, github]) => {
    const filled = formFromDraft(draft({ library }));
    expect([filled.authorName, filled.github]).toEqual([name, github]);
  });

  it('turns problems into lines without repeating a label', () => {
    expect(
      problemLines([
        'library.maintainer: required for plugins in the library',
        'library.maintainer: required for plugins in the library',
        'library.updated: required for plugins in the library',
        'library.statementType: too long',
      ]),
    ).toEqual(['Fill in: GitHub username.', 'updated: required for plugins in the library', 'Statement type: too long']);
  });
});

describe('sending', () => {
  it.each([
    ['with the details saved into the file', true, 1],
    ['without saving the details', false, 0],
  ])('sends %s and shows the result', async (_case, keep, reads) => {
    const backend = await show({
      share_prepare: () => draft(),
      share_send: () => ({ number: 57, url: 'https://github.com/tarvo/ondrake-plugins/pull/57' }),
    });
    await tickBoth();
    if (!keep) await click(boxes()[2]);
    await click(button('Send for review'));
    await settle();
    expect(backend.named('share_send').map((c) => c.args)).toEqual([
      {
        fileName: 'icici-parser.yaml',
        details,
        saveDetails: keep,
      },
    ]);
    expect(saved).toBe(reads);
    expect(noticeTexts()).toEqual([['ok', 'Submitted “ICICI Savings” for review.']]);
    expect(title()).toBe('Shared with the community');
    expect(view!.container.querySelector('.card-note')?.textContent).toBe('submission #57');
    expect(view!.container.querySelector('p')?.textContent).toBe(
      "Thank you. A maintainer reviews ICICI Savings before it's listed; once it's merged it appears on https://ondrake.tarvo.app/plugins. You can follow the review on GitHub without an account.",
    );
    await click(button('View the submission'));
    await click(button('https://ondrake.tarvo.app/plugins'));
    expect(backend.named('__shell/open_url').map((c) => c.args.url)).toEqual([
      'https://github.com/tarvo/ondrake-plugins/pull/57',
      'https://ondrake.tarvo.app/plugins',
    ]);
    await click(button('Close'));
    expect(closed).toBe(1);
  });

  it('shows Sending… and locks the buttons while the send runs', async () => {
    await show({ share_prepare: () => draft(), share_send: () => new Promise(() => {}) });
    await tickBoth();
    await click(button('Send for review'));
    expect(button('Sending…')?.disabled).toBe(true);
    expect(button('Cancel')?.disabled).toBe(true);
  });

  it('notifies a failed send, refreshes the prepared share and keeps the form, even for a plugin shared before', async () => {
    const shared = { version: 1, number: 12, date: '2026-10-04', url: 'https://github.com/x/pull/12' };
    const backend = await show({
      share_prepare: () => draft({ lastShared: shared }),
      share_send: () => new Failure('The plugin library refused the submission: too many submissions today.'),
    });
    await click(button('Share this version again'));
    await typeInto(field('Country'), 'Global');
    await tickBoth();
    await click(button('Send for review'));
    await settle();
    expect(noticeTexts()).toEqual([['error', 'The plugin library refused the submission: too many submissions today.']]);
    const asked = backend.named('share_prepare');
    expect((asked[asked.length - 1].args.details as { country: string }).country).toBe('Global');
    expect(title()).toBe('Share with the community');
    expect(field('Country')?.value).toBe('Global');
    expect(saved).toBe(0);
  });
});

describe('a plugin shared before', () => {
  const shared = { version: 2, number: 41, date: '2026-11-02', url: 'https://github.com/tarvo/ondrake-plugins/pull/41' };

  it('opens on Already shared for the same version, and on the form when asked to share again', async () => {
    const backend = await show({ share_prepare: () => draft({ version: 2, lastShared: shared }) });
    expect(title()).toBe('Already shared');
    expect(view!.container.querySelector('.card-note')?.textContent).toBe('submission #41');
    expect([...view!.container.querySelectorAll('p')].map((p) => p.textContent)).toEqual([
      "You shared version 2 of ICICI Savings on 02 Nov 2026. A maintainer reviews it before it's listed; once it's merged it appears on https://ondrake.tarvo.app/plugins.",
      "To share changes later, raise the plugin's version, save it, and Share again.",
    ]);
    await click(button('View the submission'));
    expect(backend.named('__shell/open_url').map((c) => c.args.url)).toEqual([shared.url]);
    await click(button('Share this version again'));
    expect(title()).toBe('Share with the community');
  });

  it('opens on the form once the version was raised', async () => {
    await show({ share_prepare: () => draft({ version: 3, lastShared: shared }) });
    expect(title()).toBe('Share with the community');
  });

  it('notifies a failure to open the submission', async () => {
    await show({
      share_prepare: () => draft({ version: 2, lastShared: shared }),
      '__shell/open_url': () => new Failure('No browser is set up.'),
    });
    await click(button('View the submission'));
    expect(noticeTexts()).toEqual([['error', 'No browser is set up.']]);
  });
});
