// Line icons on a 24 x 24 grid, drawn in the surrounding text colour.
import type { ReactNode } from 'react';
import { MONOGRAM_POINTS } from './monogram';

const filled = { fill: 'currentColor', stroke: 'none' } as const;

export const icons = {
  clock: (
    <>
      <circle cx="12" cy="12" r="8.5" />
      <path d="M12 7v5l3 2" />
    </>
  ),
  projects: (
    <>
      <rect x="3" y="4" width="7" height="7" rx="1.5" />
      <rect x="14" y="4" width="7" height="7" rx="1.5" />
      <rect x="3" y="15" width="7" height="6" rx="1.5" />
      <path d="M14 16h7m-7 4h5" />
    </>
  ),
  report: <path d="M5 20V4h14v16ZM8 16v-4m4 4V8m4 8v-6" />,
  team: (
    <>
      <circle cx="9" cy="8" r="3" />
      <path d="M3 20v-2a6 6 0 0 1 12 0v2m1-15a3 3 0 0 1 0 6m2 3a5 5 0 0 1 3 5" />
    </>
  ),
  spark: <path d="m12 3 2.5 6.5L21 12l-6.5 2.5L12 21l-2.5-6.5L3 12l6.5-2.5ZM20 2v4m-2-2h4" />,
  settings: (
    <>
      <path d="M4 7h16M4 17h16" />
      <circle cx="9" cy="7" r="3" {...filled} />
      <circle cx="16" cy="17" r="3" {...filled} />
    </>
  ),
  plus: <path d="M12 5v14M5 12h14" />,
  play: <path d="m8 5 11 7-11 7Z" {...filled} />,
  pause: <path d="M8 5v14M16 5v14" strokeWidth="4" />,
  stop: <rect x="6" y="6" width="12" height="12" rx="2" {...filled} />,
  arrow: <path d="M4 12h16m-6-6 6 6-6 6" />,
  download: <path d="M12 3v12m-5-5 5 5 5-5M4 16v5h16v-5" />,
  close: <path d="m6 6 12 12M6 18 18 6" />,
  widget: (
    <>
      <rect x="3" y="4" width="18" height="16" rx="2" />
      <rect x="12" y="11" width="7" height="7" rx="1" {...filled} />
    </>
  ),
  logout: <path d="M9 4H4v16h5m-1-8h13m-5-5 5 5-5 5" />,
  check: <path d="m5 12 4 4L19 6" />,
  edit: <path d="m4 15 11-11 5 5L9 20H4Zm9-9 5 5" />,
  link: <path d="m10 14 4-4m-5 0 3-3a4 4 0 0 1 6 6l-3 3m-6-3-3 3a4 4 0 0 0 6 6l3-3" transform="translate(0 -2)" />,
  chevron: <path d="m9 5 7 7-7 7" />,
} satisfies Record<string, ReactNode>;

export type IconName = keyof typeof icons;

function drawing(name: string): ReactNode {
  return Object.hasOwn(icons, name) ? icons[name as IconName] : null;
}

export function Icon({ name, size = 20 }: { name: IconName | (string & {}); size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.7"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {drawing(name)}
    </svg>
  );
}

/** The product's mark, followed by its name unless compact. */
export function Logo({ compact = false }: { compact?: boolean }) {
  return (
    <span className="logo">
      <svg width="36" height="36" viewBox="0 0 96 96" aria-hidden="true">
        <polyline
          points={MONOGRAM_POINTS}
          fill="none"
          stroke="currentColor"
          strokeWidth="12"
          strokeLinecap="round"
          strokeLinejoin="round"
        />
        <circle cx="74" cy="13" r="6" fill="var(--color-accent)" />
      </svg>
      {!compact && (
        <>
          <span>corvalen</span>
          <span className="logo-dot">.</span>
        </>
      )}
    </span>
  );
}
