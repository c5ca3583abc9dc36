// Line icons of the rail, drawn as SVG so that they follow the text colour.
import type { ReactNode } from 'react';
import type { PageKey } from '../lib/pages';

const paths: Record<PageKey | 'sync', ReactNode> = {
  guide: <path d="M4 5h6a2 2 0 0 1 2 2v12a2 2 0 0 0-2-2H4zM20 5h-6a2 2 0 0 0-2 2v12a2 2 0 0 1 2-2h6z" />,
  statements: <path d="M7 3h7l4 4v14H7zM14 3v4h4M10 12h5M10 16h5" />,
  data: <path d="M4 5h16v14H4zM4 10h16M4 15h16M10 5v14" />,
  export: <path d="M12 4v11M8 8l4-4 4 4M5 14v6h14v-6" />,
  odk: <path d="M4 20V10M10 20V4M16 20v-7M22 20H2" />,
  sources: <path d="M3 6h18v12H3zM3 6l9 7 9-7" />,
  parsers: <path d="M8 6l-5 6 5 6M16 6l5 6-5 6M14 4l-4 16" />,
  rules: <path d="M4 6h10M4 12h16M4 18h7M17 4v4M14 16v4" />,
  settings: (
    <path d="M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1 7 17M17 7l2.1-2.1" />
  ),
  sync: <path d="M20 12a8 8 0 0 1-14 5.3M4 12a8 8 0 0 1 14-5.3M18 3v4h-4M6 21v-4h4" />,
};

export function Icon(props: { name: PageKey | 'sync'; className?: string }) {
  return (
    <svg
      className={props.className ?? 'icon'}
      viewBox="0 0 24 24"
      width="22"
      height="22"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.7"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {paths[props.name]}
    </svg>
  );
}
