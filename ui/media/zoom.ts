// Arithmetic of the picture stage: clamping the pan to the picture, zooming around a point, and
// the wheel's zoom factor.

export interface Zoom {
  scale: number;
  tx: number;
  ty: number;
}

export interface Size {
  w: number;
  h: number;
}

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 8;
export const DOUBLE_CLICK_ZOOM = 2.5;
export const DRAG_THRESHOLD_PX = 4;
export const CLICK_DELAY_MS = 250;
export const ZOOM_ANIMATION_S = 0.18;
export const IDENTITY: Zoom = { scale: 1, tx: 0, ty: 0 };

function clampAxis(offset: number, fitted: number, scale: number, view: number): number {
  const limit = Math.max(0, (fitted * scale - view) / 2);
  return Math.max(-limit, Math.min(limit, offset));
}

/** Keeps the picture covering the stage: no offset may show more than the stage beyond its edge. */
export function clampZoom(z: Zoom, fitted: Size, view: Size): Zoom {
  return {
    scale: z.scale,
    tx: clampAxis(z.tx, fitted.w, z.scale, view.w) || 0,
    ty: clampAxis(z.ty, fitted.h, z.scale, view.h) || 0,
  };
}

/** Zooms by f around (px, py), measured from the stage's centre, keeping that point in place. */
export function zoomAround(z: Zoom, f: number, px: number, py: number, fitted: Size, view: Size): Zoom {
  if (!Number.isFinite(f) || f <= 0) return clampZoom(z, fitted, view);
  const scale = Math.max(ZOOM_MIN, Math.min(ZOOM_MAX, z.scale * f));
  if (scale === z.scale) return clampZoom(z, fitted, view);
  const k = scale / z.scale;
  return clampZoom({ scale, tx: px - (px - z.tx) * k, ty: py - (py - z.ty) * k }, fitted, view);
}

/** A pinch arrives as a wheel with Control held, and needs the larger step. */
export function wheelFactor(deltaY: number, ctrlKey: boolean): number {
  return Math.exp(-deltaY * (ctrlKey ? 0.01 : 0.002));
}

export function isDrag(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) > DRAG_THRESHOLD_PX;
}
