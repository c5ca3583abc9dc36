// The Microsoft sign-in control of the account editor: starts the device-code flow, shows the code,
// opens Microsoft's page and polls until the user has approved, then hands the token to the editor.
import { useEffect, useRef, useState } from 'react';
import { microsoftSignInPoll, microsoftSignInStart, type DeviceCode } from '../../lib/commands';
import { errorText, openUrl } from '../../ipc';
import { pollSignIn } from './sign_in_loop';

type State =
  | { kind: 'idle' }
  | { kind: 'starting' }
  | { kind: 'waiting'; code: DeviceCode }
  | { kind: 'error'; text: string };

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function MicrosoftSignIn(props: {
  clientId: string;
  /** The e-mail of a sign-in made while the editor is open; null before one. */
  signedInEmail: string | null;
  savedSignIn: boolean;
  onSignedIn: (refreshToken: string, email: string) => void;
}) {
  const [state, setState] = useState<State>({ kind: 'idle' });
  const [copied, setCopied] = useState(false);
  const generation = useRef(0);
  const onSignedIn = useRef(props.onSignedIn);
  onSignedIn.current = props.onSignedIn;

  // The control going away retires any running loop.
  useEffect(
    () => () => {
      generation.current += 1;
    },
    [],
  );

  const start = async () => {
    generation.current += 1;
    const mine = generation.current;
    const live = () => generation.current === mine;
    setState({ kind: 'starting' });
    setCopied(false);
    let code: DeviceCode;
    try {
      code = await microsoftSignInStart(props.clientId);
    } catch (error) {
      if (live()) setState({ kind: 'error', text: errorText(error) });
      return;
    }
    if (!live()) return;
    setState({ kind: 'waiting', code });
    openUrl(code.verificationUri).catch(() => undefined);
    const end = await pollSignIn(code, {
      poll: () => microsoftSignInPoll(props.clientId, code.deviceCode),
      live,
      sleep,
      now: () => Date.now(),
    });
    if (!live() || end.kind === 'retired') return;
    if (end.kind === 'error') {
      setState({ kind: 'error', text: end.text });
      return;
    }
    generation.current += 1;
    setState({ kind: 'idle' });
    onSignedIn.current(end.refreshToken, end.email);
  };

  const cancel = () => {
    generation.current += 1;
    setState({ kind: 'idle' });
  };

  if (state.kind === 'waiting') {
    const { code } = state;
    return (
      <div className="sign-in sign-in-waiting">
        <p>On Microsoft's page, enter this code and sign in. Then accept the access request. This window carries on by itself.</p>
        <p className="sign-in-code mono" data-testid="user-code">
          {code.userCode}
        </p>
        <div className="button-row">
          <button
            type="button"
            className="button"
            onClick={() => {
              navigator.clipboard
                .writeText(code.userCode)
                .then(() => setCopied(true))
                .catch(() => undefined);
            }}
          >
            {copied ? 'Copied' : 'Copy code'}
          </button>
          <button type="button" className="button" onClick={() => void openUrl(code.verificationUri).catch(() => undefined)}>
            Open Microsoft's page ↗
          </button>
          <button type="button" className="button" onClick={cancel}>
            Cancel
          </button>
        </div>
        <p className="field-hint">The page is {code.verificationUri}. Waiting for you to approve…</p>
      </div>
    );
  }

  const signedInNow = props.signedInEmail !== null;
  const again = (signedInNow && props.signedInEmail !== '') || props.savedSignIn;
  let status: string | null = null;
  if (signedInNow) {
    status =
      props.signedInEmail !== ''
        ? `Signed in as ${props.signedInEmail}. Save the account to keep it.`
        : 'Signed in. Save the account to keep it.';
  } else if (props.savedSignIn) status = 'Signed in (saved).';
  const starting = state.kind === 'starting';

  return (
    <div className="sign-in">
      <div className="button-row">
        <button
          type="button"
          className={again ? 'button' : 'button button-main'}
          disabled={starting}
          onClick={() => void start()}
        >
          {starting ? 'Starting…' : again ? 'Sign in again' : 'Sign in with Microsoft'}
        </button>
        {status !== null && <span className="sign-in-status">{status}</span>}
      </div>
      {state.kind === 'error' && (
        <p className="error-text" role="alert">
          {state.text}
        </p>
      )}
    </div>
  );
}
