// The program's mark, defined once as a hidden symbol and drawn by reference wherever
// the logo appears.

export function LogoSymbol() {
  return (
    <svg width="0" height="0" style={{ position: 'absolute' }} aria-hidden="true" focusable="false">
      <symbol id="tolven-mark" viewBox="0 0 32 32">
        <circle cx="16" cy="16" r="13" fill="none" stroke="currentColor" strokeOpacity="0.35" strokeWidth="1.5" />
        <path d="M16 3.5 L18.4 13.6 L28.5 16 L18.4 18.4 L16 28.5 L13.6 18.4 L3.5 16 L13.6 13.6 Z" fill="currentColor" />
        <circle cx="16" cy="16" r="2.4" fill="var(--bg-rail, #06091a)" />
      </symbol>
    </svg>
  );
}

export function Logo({ size = 28 }: { size?: number }) {
  return (
    <svg className="logo" width={size} height={size} aria-label="Tolven" role="img">
      <use href="#tolven-mark" />
    </svg>
  );
}
