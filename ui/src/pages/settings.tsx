// The Settings page. So far it holds the About card; the rest of the page is still to be built.
import { useEffect, useState } from 'react';
import { Card, PageHeader } from '../components/controls';
import { errorText, getVersion } from '../ipc';
import { productName } from '../pages';

export function SettingsPage() {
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
    <>
      <PageHeader title="Settings" />
      <Card title="About" note={version !== null ? <span data-testid="version">version {version}</span> : undefined}>
        <p className="about-name">{productName}</p>
        {error !== null && (
          <p className="error-box" role="alert">
            {error}
          </p>
        )}
      </Card>
    </>
  );
}
