// What the account and sender editors share: the unsaved flag registered with the guard, the
// saving flag and form error of the submit, and the cancel that asks before changes are lost.
import { useEffect, useState, type FormEvent } from 'react';
import { useAlive } from '../../state/alive';
import { confirmDiscard, registerUnsaved } from '../../state/guard';
import { errorText } from '../../ipc';

export function useEditorForm(key: string) {
  const [unsaved, setUnsaved] = useState(false);
  const [saving, setSaving] = useState(false);
  const [formError, setFormError] = useState<string | null>(null);
  const alive = useAlive();

  useEffect(() => () => registerUnsaved(key, false), [key]);
  useEffect(() => registerUnsaved(key, unsaved), [key, unsaved]);

  /** Runs the save; success clears the unsaved flag and reports, a failure becomes the form error.
   * A save that answers false did not happen (the user declined), and the form stays as it is. */
  const submit = async (event: FormEvent, save: () => Promise<unknown>, onSaved: () => void) => {
    event.preventDefault();
    setSaving(true);
    setFormError(null);
    try {
      const done = await save();
      if (!alive() || done === false) return;
      setUnsaved(false);
      registerUnsaved(key, false);
      onSaved();
    } catch (error) {
      if (alive()) setFormError(errorText(error));
    } finally {
      if (alive()) setSaving(false);
    }
  };

  const cancel = async (onClosed: () => void) => {
    if (await confirmDiscard()) onClosed();
  };

  return { unsaved, setUnsaved, saving, formError, alive, submit, cancel };
}
