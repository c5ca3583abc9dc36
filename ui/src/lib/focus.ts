// Moving the keyboard focus to a field that the user's own step brought up: the name field of a
// new editor, the field opened to type a new value in.

/**
 * A ref callback that focuses its element as it appears. Pass this very function, not a new one
 * made while rendering: React calls a ref callback again whenever it changes, and the field would
 * take the focus back on every render.
 */
export function focusOnAppear(element: HTMLElement | null): void {
  element?.focus();
}
