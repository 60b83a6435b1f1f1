import { describe, expect, it } from 'vitest';
import { clampZoom, isDrag, wheelFactor, zoomAround, type Zoom } from './zoom';

const fitted = { w: 400, h: 300 };
const view = { w: 800, h: 600 };

describe('zoom stage arithmetic', () => {
  it.each<[string, Zoom, Zoom]>([
    ['a fitted picture cannot move', { scale: 1, tx: 50, ty: -20 }, { scale: 1, tx: 0, ty: 0 }],
    ['inside the limits stays', { scale: 4, tx: 100, ty: -100 }, { scale: 4, tx: 100, ty: -100 }],
    [
      'beyond the limits is held at the edge',
      { scale: 4, tx: 900, ty: -900 },
      { scale: 4, tx: 400, ty: -300 },
    ],
  ])('clamp: %s', (_name, z, out) => {
    expect(clampZoom(z, fitted, view)).toEqual(out);
  });

  it.each<[string, Zoom, number, number, number, Zoom]>([
    [
      'a non-finite factor only clamps',
      { scale: 2, tx: 500, ty: 0 },
      Number.NaN,
      0,
      0,
      { scale: 2, tx: 400, ty: 0 },
    ],
    ['a non-positive factor only clamps', { scale: 2, tx: 0, ty: 0 }, 0, 10, 10, { scale: 2, tx: 0, ty: 0 }],
    [
      'zooming out at scale 1 changes nothing',
      { scale: 1, tx: 0, ty: 0 },
      0.5,
      100,
      50,
      { scale: 1, tx: 0, ty: 0 },
    ],
    ['the scale stops at 8', { scale: 4, tx: 0, ty: 0 }, 4, 0, 0, { scale: 8, tx: 0, ty: 0 }],
    [
      'the point under the pointer stays',
      { scale: 1, tx: 0, ty: 0 },
      2.5,
      100,
      50,
      { scale: 2.5, tx: -150, ty: -75 },
    ],
    ['back to 1 clamps to the centre', { scale: 2, tx: 100, ty: 50 }, 0.5, 0, 0, { scale: 1, tx: 0, ty: 0 }],
    [
      'a point far out is held at the edge',
      { scale: 1, tx: 0, ty: 0 },
      2.5,
      1000,
      0,
      { scale: 2.5, tx: -600, ty: 0 },
    ],
  ])('zoom: %s', (_name, z, f, px, py, out) => {
    const got = zoomAround(z, f, px, py, view, view);
    expect(got.scale).toBeCloseTo(out.scale);
    expect(got.tx).toBeCloseTo(out.tx);
    expect(got.ty).toBeCloseTo(out.ty);
  });

  it('keeps the clicked point under the pointer when zooming to 2.5', () => {
    const px = 100;
    const py = -40;
    const z = zoomAround({ scale: 1, tx: 0, ty: 0 }, 2.5, px, py, view, view);
    // The picture point under the pointer before, (px - tx) / scale, is the same after.
    expect((px - z.tx) / z.scale).toBeCloseTo(px);
    expect((py - z.ty) / z.scale).toBeCloseTo(py);
  });

  it.each([
    [100, false, 0.8187],
    [100, true, 0.3679],
    [-100, false, 1.2214],
    [0, false, 1],
  ])('wheel deltaY %d, Control %s gives %d', (deltaY, ctrl, f) => {
    expect(wheelFactor(deltaY, ctrl)).toBeCloseTo(f, 3);
  });

  it.each([
    [3, 2, false],
    [4, 0, false],
    [3, 3, true],
    [0, -5, true],
  ])('a movement of (%d, %d) is a drag: %s', (dx, dy, drag) => {
    expect(isDrag(dx, dy)).toBe(drag);
  });
});
