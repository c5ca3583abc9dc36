// The assistant hand-over: one text slot that a page fills before it shows the Rules page's
// assistant tab; the assistant takes it once, which empties it.
let slot = '';

export function handOver(text: string): void {
  slot = text;
}

export function takeHandOver(): string {
  const text = slot;
  slot = '';
  return text;
}
