// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.resetModules();
});

// A system preference that a test can change while the theme follows it.
function systemPreference(dark: boolean) {
  const listeners: (() => void)[] = [];
  const media = {
    matches: dark,
    addEventListener: (_: string, listener: () => void) => listeners.push(listener),
  };
  vi.stubGlobal('matchMedia', () => media);
  return (next: boolean) => {
    media.matches = next;
    for (const l of listeners) l();
  };
}

const dark = () => document.documentElement.getAttribute('data-theme');

describe('theme', () => {
  it.each([
    ['"dark"', false, 'dark'],
    ['"light"', true, null],
    ['"system"', true, 'dark'],
    ['"system"', false, null],
    ['"blue"', true, null],
    ['not json', true, null],
    [null, true, null],
  ])('stored %s with a dark system %s', async (stored, systemDark, expected) => {
    if (stored !== null) localStorage.setItem('odk.ui.theme', stored);
    systemPreference(systemDark);
    const { startTheme } = await import('./theme');
    startTheme();
    expect(dark()).toBe(expected);
  });

  it('follows a change of the system preference and a newly chosen mode at once', async () => {
    localStorage.setItem('odk.ui.theme', '"system"');
    const change = systemPreference(false);
    const { setThemeMode, startTheme } = await import('./theme');
    startTheme();
    expect(dark()).toBeNull();
    change(true);
    expect(dark()).toBe('dark');
    setThemeMode('light');
    expect(dark()).toBeNull();
    change(false);
    setThemeMode('dark');
    expect(dark()).toBe('dark');
  });
});
