// The light and dark theme: the stored mode, the system preference, and the attribute on the
// document's root element that the style sheet uses.
import { oneOf, readKey } from '../lib/storage';

export type ThemeMode = 'light' | 'dark' | 'system';

export const storedTheme = (): ThemeMode => readKey('theme', 'light', oneOf('light', 'dark', 'system'));

let mode: ThemeMode = 'light';
let media: MediaQueryList | null = null;

function systemDark(): boolean {
  return media?.matches ?? false;
}

function apply(): void {
  const dark = mode === 'dark' || (mode === 'system' && systemDark());
  if (dark) document.documentElement.setAttribute('data-theme', 'dark');
  else document.documentElement.removeAttribute('data-theme');
}

/** Applies a mode at once; any text but the three modes counts as light. */
export function setThemeMode(next: string): void {
  mode = next === 'dark' || next === 'system' ? next : 'light';
  apply();
}

/** Applies the stored mode and follows the system's light or dark preference from now on. */
export function startTheme(): void {
  if (media === null && typeof window.matchMedia === 'function') {
    media = window.matchMedia('(prefers-color-scheme: dark)');
    media.addEventListener('change', apply);
  }
  setThemeMode(storedTheme());
}
