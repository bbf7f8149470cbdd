// The program's mark. Its symbol ("tolven-mark") is defined once in index.html; every logo
// draws it by reference.

export function Logo({ size = 28 }: { size?: number }) {
  return (
    <svg className="logo" width={size} height={size} aria-label="Tolven" role="img">
      <use href="#tolven-mark" />
    </svg>
  );
}
