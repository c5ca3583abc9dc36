// The frame of the interface: the product name and the program version.
import { useEffect, useState } from 'react';
import { errorText, getVersion } from './ipc';

export const productName = 'Ondrake Rurarozida';

export function App() {
  const [version, setVersion] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    getVersion()
      .then((v) => live && setVersion(v))
      .catch((e: unknown) => live && setError(errorText(e)));
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="shell">
      <h1 className="shell-title">{productName}</h1>
      {version !== null && <p className="shell-version" data-testid="version">Version {version}</p>}
      {error !== null && <p className="shell-error" role="alert">{error}</p>}
    </main>
  );
}
