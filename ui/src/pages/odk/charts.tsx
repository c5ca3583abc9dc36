// The ledger's charts: the ring chart with its bar list, and the line chart over the months with
// its ranges, drawn as monotone curves that never overshoot the figures.
import { useEffect, useId, useRef, useState } from 'react';
import { compact, shortMonthName } from './figures';

export interface Slice {
  name: string;
  value: number;
  colour: string;
}

const ringSize = 160;

function arcPath(cx: number, cy: number, inner: number, outer: number, a0: number, a1: number): string {
  // angles clockwise from the top
  const pt = (r: number, a: number) => `${(cx + r * Math.sin(a)).toFixed(2)} ${(cy - r * Math.cos(a)).toFixed(2)}`;
  const large = a1 - a0 > Math.PI ? 1 : 0;
  return `M${pt(outer, a0)}A${outer} ${outer} 0 ${large} 1 ${pt(outer, a1)}L${pt(inner, a1)}A${inner} ${inner} 0 ${large} 0 ${pt(inner, a0)}Z`;
}

export function RingChart(props: {
  slices: Slice[];
  centre: string;
  currency: string;
  hovered: string | null;
  onHover: (name: string | null) => void;
  onPick?: (name: string) => void;
}) {
  const shown = props.slices.filter((s) => s.value > 0);
  const total = shown.reduce((n, s) => n + s.value, 0);
  const c = ringSize / 2;
  const inner = ringSize * 0.28;
  const outer = ringSize * 0.45;
  const hovered = shown.find((s) => s.name === props.hovered) ?? null;
  let angle = 0;
  return (
    <div className="lg-ring">
      <svg width={ringSize} height={ringSize} viewBox={`-6 -6 ${ringSize + 12} ${ringSize + 12}`} role="img" aria-label={props.centre}>
        {total > 0 &&
          shown.map((s) => {
            const sweep = (s.value / total) * Math.PI * 2;
            const a0 = angle;
            angle += sweep;
            const on = s.name === props.hovered;
            const grow = on ? 4 : 0;
            const mid = a0 + sweep / 2;
            const shift = on ? `translate(${(5 * Math.sin(mid)).toFixed(2)} ${(-5 * Math.cos(mid)).toFixed(2)})` : undefined;
            const events = {
              onMouseEnter: () => props.onHover(s.name),
              onMouseLeave: () => props.onHover(null),
              onClick: () => props.onPick?.(s.name),
            };
            if (shown.length === 1) {
              return (
                <path
                  key={s.name}
                  d={`M${c} ${c - outer - grow}A${outer + grow} ${outer + grow} 0 1 1 ${c - 0.01} ${c - outer - grow}ZM${c} ${c - inner}A${inner} ${inner} 0 1 0 ${c + 0.01} ${c - inner}Z`}
                  fill={s.colour}
                  fillRule="evenodd"
                  {...events}
                />
              );
            }
            const cut = Math.min(0.02, sweep / 4);
            return (
              <path key={s.name} d={arcPath(c, c, inner, outer + grow, a0 + cut, a0 + sweep - cut)} fill={s.colour} transform={shift} {...events} />
            );
          })}
      </svg>
      <div className="lg-ring-centre">
        {total <= 0 ? (
          <span className="muted">No data</span>
        ) : hovered !== null ? (
          <>
            <span className="lg-ring-label">{hovered.name}</span>
            <span className="lg-ring-value">{compact(hovered.value, props.currency)}</span>
          </>
        ) : (
          <>
            <span className="lg-ring-label">{props.centre.toUpperCase()}</span>
            <span className="lg-ring-value">{compact(total, props.currency)}</span>
          </>
        )}
      </div>
    </div>
  );
}

export function BarList(props: {
  slices: Slice[];
  currency: string;
  hovered: string | null;
  onHover: (name: string | null) => void;
  onPick?: (name: string) => void;
  extra?: (slice: Slice) => React.ReactNode;
}) {
  const total = props.slices.reduce((n, s) => n + Math.max(0, s.value), 0);
  return (
    <ul className="lg-bars">
      {props.slices.map((s) => (
        <li
          key={s.name}
          className={s.name === props.hovered ? 'lg-bar lg-bar-on' : 'lg-bar'}
          onMouseEnter={() => props.onHover(s.name)}
          onMouseLeave={() => props.onHover(null)}
        >
          <button type="button" className="lg-bar-main" onClick={() => props.onPick?.(s.name)}>
            <span className="lg-swatch-dot" style={{ background: s.colour }} />
            <span className="lg-bar-name">{s.name}</span>
            <span className="lg-bar-amount mono">{compact(s.value, props.currency)}</span>
            <span className="lg-bar-share mono">{total > 0 ? `${((s.value / total) * 100).toFixed(1)}%` : '0.0%'}</span>
          </button>
          {props.extra?.(s)}
        </li>
      ))}
    </ul>
  );
}

/** The value axis: from min(0, lowest) to highest widened by 12% of the span, with its grid step. */
export function valueAxis(values: number[]): { lo: number; hi: number; step: number; ticks: number[] } {
  const low = Math.min(0, ...values);
  const high = Math.max(low, ...values);
  const span = high - low > 0 ? high - low : 1;
  const lo = low - span * 0.12;
  const hi = high + span * 0.12;
  const quarter = span / 4;
  const power = 10 ** Math.floor(Math.log10(quarter));
  const step = [1, 2, 2.5, 5, 10].map((f) => f * power).find((s) => s >= quarter) ?? 10 * power;
  const ticks: number[] = [];
  for (let t = Math.ceil(lo / step) * step; t <= hi + 1e-9; t += step) ticks.push(Math.abs(t) < 1e-9 ? 0 : t);
  return { lo, hi, step, ticks };
}

/** A monotone cubic curve through the points (Fritsch–Carlson, limit factor 3) as an SVG path. */
export function monotonePath(points: [number, number][]): string {
  const n = points.length;
  if (n === 0) return '';
  if (n === 1) return `M${points[0][0]} ${points[0][1]}`;
  const dx: number[] = [];
  const slope: number[] = [];
  for (let i = 0; i < n - 1; i += 1) {
    dx.push(points[i + 1][0] - points[i][0]);
    slope.push((points[i + 1][1] - points[i][1]) / dx[i]);
  }
  const t: number[] = [slope[0]];
  for (let i = 1; i < n - 1; i += 1) t.push(slope[i - 1] * slope[i] <= 0 ? 0 : (slope[i - 1] + slope[i]) / 2);
  t.push(slope[n - 2]);
  for (let i = 0; i < n - 1; i += 1) {
    if (slope[i] === 0) {
      t[i] = 0;
      t[i + 1] = 0;
      continue;
    }
    const a = t[i] / slope[i];
    const b = t[i + 1] / slope[i];
    const h = a * a + b * b;
    if (h > 9) {
      const k = 3 / Math.sqrt(h);
      t[i] = k * a * slope[i];
      t[i + 1] = k * b * slope[i];
    }
  }
  const f = (v: number) => v.toFixed(2);
  let d = `M${f(points[0][0])} ${f(points[0][1])}`;
  for (let i = 0; i < n - 1; i += 1) {
    const [x0, y0] = points[i];
    const [x1, y1] = points[i + 1];
    const h = dx[i] / 3;
    d += `C${f(x0 + h)} ${f(y0 + t[i] * h)} ${f(x1 - h)} ${f(y1 - t[i + 1] * h)} ${f(x1)} ${f(y1)}`;
  }
  return d;
}

export interface Series {
  name: string;
  colour: string;
  /** One value per month of the chart, oldest first. */
  values: number[];
}

export type Range = '6M' | '1Y' | '3Y' | 'All';
const ranges: Range[] = ['6M', '1Y', '3Y', 'All'];
const rangeMonths: Record<Range, number> = { '6M': 6, '1Y': 12, '3Y': 36, All: 24 };

/** Whether a month label stands under the month at a position counted from the newest. */
export const labelled = (fromNewest: number, count: number) =>
  count <= 12 ? true : count <= 24 ? fromNewest % 2 === 0 : fromNewest % 3 === 0;

export function LineChart(props: {
  /** Month keys, current first, as the ledger keeps them. */
  months: string[];
  series: (month: string) => number[];
  names: { name: string; colour: string }[];
  currency: string;
  aspect?: [number, number];
}) {
  const [range, setRange] = useState<Range>('1Y');
  const [point, setPoint] = useState<number | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const gradient = useId();
  const shown = props.months.slice(0, Math.min(rangeMonths[range], props.months.length)).reverse();
  const values = shown.map((m) => props.series(m));
  const series: Series[] = props.names.map((s, i) => ({ ...s, values: values.map((v) => v[i]) }));
  const [aw, ah] = props.aspect ?? [360, 160];
  const fit = range === '6M';
  const width = fit ? aw : Math.max(aw, 46 * shown.length);
  const height = fit ? ah : 200;
  const pad = { left: 44, right: 10, top: 10, bottom: 22 };
  const axis = valueAxis(series.flatMap((s) => s.values));
  const x = (i: number) => pad.left + (shown.length <= 1 ? 0 : (i * (width - pad.left - pad.right)) / (shown.length - 1));
  const y = (v: number) => pad.top + ((axis.hi - v) / (axis.hi - axis.lo)) * (height - pad.top - pad.bottom);

  useEffect(() => {
    const el = scroller.current;
    if (el !== null) el.scrollLeft = el.scrollWidth;
  }, [range]);

  const onMove = (event: React.MouseEvent<SVGSVGElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    const px = ((event.clientX - box.left) / (box.width || 1)) * width;
    let best = 0;
    for (let i = 1; i < shown.length; i += 1) if (Math.abs(x(i) - px) < Math.abs(x(best) - px)) best = i;
    setPoint(best);
  };

  return (
    <div className="lg-line">
      <div className="lg-ranges" role="radiogroup" aria-label="Range">
        {ranges.map((r) => (
          <button key={r} type="button" role="radio" aria-checked={r === range} className={r === range ? 'lg-chip lg-chip-on' : 'lg-chip'} onClick={() => setRange(r)}>
            {r}
          </button>
        ))}
      </div>
      <div className={fit ? 'lg-line-fit' : 'lg-line-scroll'} ref={scroller}>
        <svg
          viewBox={`0 0 ${width} ${height}`}
          width={fit ? '100%' : width}
          height={fit ? undefined : height}
          style={fit ? { minHeight: 120 } : undefined}
          onMouseMove={onMove}
          onMouseLeave={() => setPoint(null)}
        >
          <defs>
            {series.map((s, i) => (
              <linearGradient key={s.name} id={`${gradient}-${i}`} x1="0" y1="0" x2="0" y2="1">
                <stop offset="0" stopColor={s.colour} stopOpacity={55 / 255} />
                <stop offset="1" stopColor={s.colour} stopOpacity={0} />
              </linearGradient>
            ))}
          </defs>
          {axis.ticks.map((t) => (
            <g key={t}>
              <line x1={pad.left} x2={width - pad.right} y1={y(t)} y2={y(t)} className="lg-grid" />
              <text x={pad.left - 4} y={y(t) + 3} textAnchor="end" className="lg-axis">
                {compact(t, props.currency)}
              </text>
            </g>
          ))}
          {shown.map((m, i) =>
            labelled(shown.length - 1 - i, shown.length) ? (
              <text key={m} x={x(i)} y={height - 6} textAnchor="middle" className="lg-axis">
                {shortMonthName(m)}
              </text>
            ) : null,
          )}
          {series.map((s, i) => {
            const pts = s.values.map((v, j) => [x(j), y(v)] as [number, number]);
            const line = monotonePath(pts);
            const base = y(Math.max(axis.lo, Math.min(0, axis.hi)));
            const area = pts.length > 1 ? `${line}L${pts[pts.length - 1][0]} ${base}L${pts[0][0]} ${base}Z` : '';
            return (
              <g key={s.name}>
                <path d={area} fill={`url(#${gradient}-${i})`} />
                <path d={line} fill="none" stroke={s.colour} strokeWidth="2" />
              </g>
            );
          })}
          {point !== null && (
            <g>
              <line x1={x(point)} x2={x(point)} y1={pad.top} y2={height - pad.bottom} className="lg-cursor" />
              {series.map((s) => (
                <circle key={s.name} cx={x(point)} cy={y(s.values[point])} r="3.5" fill={s.colour} />
              ))}
            </g>
          )}
        </svg>
        {point !== null && (
          <div className="lg-tip" data-testid="chart-tip">
            <div>{`${shortMonthName(shown[point])} ${shown[point].slice(0, 4)}`}</div>
            {series.map((s) => (
              <div key={s.name}>
                {series.length > 1 ? `${s.name}: ` : ''}
                {compact(s.values[point], props.currency)}
              </div>
            ))}
          </div>
        )}
      </div>
      {series.length > 1 && (
        <div className="lg-legend">
          {series.map((s) => (
            <span key={s.name}>
              <span className="lg-swatch-dot" style={{ background: s.colour }} />
              {s.name}
            </span>
          ))}
        </div>
      )}
    </div>
  );
}
