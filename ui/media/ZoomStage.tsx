// The picture stage of the viewer: wheel and pinch zoom around the pointer, drag to pan, a click
// that toggles the bars unless it turns out to be half of a double click, which zooms.
import { useEffect, useRef, useState, type MouseEvent, type PointerEvent } from 'react';
import {
  CLICK_DELAY_MS,
  DOUBLE_CLICK_ZOOM,
  IDENTITY,
  ZOOM_ANIMATION_S,
  clampZoom,
  isDrag,
  wheelFactor,
  zoomAround,
  type Size,
  type Zoom,
} from './zoom';
import { tipProps } from '../resources/components';

export interface ZoomStageProps {
  src: string;
  alt: string;
  title: string;
  /** The shown file; the stage starts over when it changes. */
  resetKey: string;
  onClick: () => void;
}

interface DragStart {
  x: number;
  y: number;
  tx: number;
  ty: number;
  dragging: boolean;
}

export function ZoomStage({ src, alt, title, resetKey, onClick }: ZoomStageProps) {
  const stage = useRef<HTMLDivElement>(null);
  const img = useRef<HTMLImageElement>(null);
  const [zoom, setZoomState] = useState<Zoom>(IDENTITY);
  const [animated, setAnimated] = useState(false);
  const zoomRef = useRef<Zoom>(IDENTITY);
  const drag = useRef<DragStart | null>(null);
  const swallowClick = useRef(false);
  const clickTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const onClickRef = useRef(onClick);
  onClickRef.current = onClick;

  const setZoom = (z: Zoom, animate: boolean) => {
    zoomRef.current = z;
    setAnimated(animate);
    setZoomState(z);
  };

  const sizes = (): { fitted: Size; view: Size } => {
    const s = stage.current;
    const i = img.current;
    return {
      fitted: { w: i?.offsetWidth ?? 0, h: i?.offsetHeight ?? 0 },
      view: { w: s?.clientWidth ?? 0, h: s?.clientHeight ?? 0 },
    };
  };

  const pointFrom = (clientX: number, clientY: number) => {
    const r = stage.current?.getBoundingClientRect();
    if (!r) return { px: 0, py: 0 };
    return { px: clientX - (r.left + r.width / 2), py: clientY - (r.top + r.height / 2) };
  };

  useEffect(() => {
    setZoom(IDENTITY, false);
    drag.current = null;
  }, [resetKey]);

  useEffect(() => {
    const el = stage.current;
    if (!el) return;
    // React's wheel listener is passive; the page must not scroll while the picture zooms.
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const { px, py } = pointFrom(e.clientX, e.clientY);
      const { fitted, view } = sizes();
      setZoom(zoomAround(zoomRef.current, wheelFactor(e.deltaY, e.ctrlKey), px, py, fitted, view), false);
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);

  useEffect(
    () => () => {
      if (clickTimer.current) clearTimeout(clickTimer.current);
    },
    [],
  );

  const down = (e: PointerEvent) => {
    if (e.button !== 0) return;
    const z = zoomRef.current;
    drag.current = { x: e.clientX, y: e.clientY, tx: z.tx, ty: z.ty, dragging: false };
  };
  const move = (e: PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    if (!d.dragging && !isDrag(dx, dy)) return;
    d.dragging = true;
    const z = zoomRef.current;
    if (z.scale <= 1) return;
    const { fitted, view } = sizes();
    setZoom(clampZoom({ scale: z.scale, tx: d.tx + dx, ty: d.ty + dy }, fitted, view), false);
  };
  const up = () => {
    if (drag.current?.dragging) swallowClick.current = true;
    drag.current = null;
  };
  const click = () => {
    if (swallowClick.current) {
      swallowClick.current = false;
      return;
    }
    if (clickTimer.current) clearTimeout(clickTimer.current);
    clickTimer.current = setTimeout(() => {
      clickTimer.current = null;
      onClickRef.current();
    }, CLICK_DELAY_MS);
  };
  const doubleClick = (e: MouseEvent) => {
    if (clickTimer.current) clearTimeout(clickTimer.current);
    clickTimer.current = null;
    const z = zoomRef.current;
    if (z.scale > 1.001) {
      setZoom(IDENTITY, true);
      return;
    }
    const { px, py } = pointFrom(e.clientX, e.clientY);
    const { fitted, view } = sizes();
    setZoom(zoomAround(z, DOUBLE_CLICK_ZOOM, px, py, fitted, view), true);
  };

  // The stage fills the viewer's middle, so its own area (beside the picture) is the backdrop that
  // a press closes the viewer on; the picture is not.
  return (
    <div
      ref={stage}
      className="zoomStage"
      data-backdrop=""
      data-scale={zoom.scale}
      data-tx={zoom.tx}
      data-ty={zoom.ty}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={up}
      onClick={click}
      onDoubleClick={doubleClick}
      style={{
        position: 'absolute',
        inset: 0,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        overflow: 'hidden',
        cursor: zoom.scale > 1 ? 'grab' : 'zoom-in',
        touchAction: 'none',
      }}
    >
      <img
        ref={img}
        src={src}
        alt={alt}
        {...tipProps(title)}
        draggable={false}
        style={{
          maxWidth: '100%',
          maxHeight: '92vh',
          objectFit: 'contain',
          borderRadius: zoom.scale === 1 ? 10 : 0,
          transform: `translate(${zoom.tx}px, ${zoom.ty}px) scale(${zoom.scale})`,
          transition: animated ? `transform ${ZOOM_ANIMATION_S}s ease` : 'none',
          userSelect: 'none',
        }}
      />
    </div>
  );
}
