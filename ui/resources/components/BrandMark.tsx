export function BrandMark({
  color,
  size = 40,
  strokeWidth = 3.2,
}: {
  color: string;
  size?: number;
  strokeWidth?: number;
}) {
  return (
    <svg width={size} height={size} viewBox="0 0 44 44" aria-hidden="true">
      <rect x={4} y={4} width={36} height={36} rx={11} fill="none" stroke={color} strokeWidth={strokeWidth} />
      <circle cx={22} cy={22} r={6} fill={color} />
    </svg>
  );
}
