// The Sources page's link target: another page names the account (and the watched sender, whose
// statement file password is then to be set) before it opens Sources; Sources takes it once.

export interface SourceTarget {
  accountId: string;
  /** The watched sender whose editor opens at its statement file password. */
  senderId?: string;
}

let target: SourceTarget | null = null;

export function showOnSources(next: SourceTarget): void {
  target = next;
}

export function takeSourceTarget(): SourceTarget | null {
  const taken = target;
  target = null;
  return taken;
}
