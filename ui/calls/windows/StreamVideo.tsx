// How the call windows show a video stream. A browser stream plays in a <video>. The native
// engine's pictures come as a multipart JPEG stream into an <img>, which tells the native side
// the size it is shown at (so a small tile never costs a large encode) and counts the distinct
// pictures it has shown in `data-frames`: WebKit fires no load event per part, so the count
// samples the picture once an animation frame. While the window is hidden the <img> loads
// nothing, and the native side, which encodes only for viewers, stops encoding for it.
import { useEffect, useRef, useState, type CSSProperties, type RefObject } from 'react';
import { isNativeMediaStream, nativePicture, type NativePicture } from './callWindow';

const SAMPLE_W = 16;
const SAMPLE_H = 9;

/** A short fingerprint of a sampled picture; a new one is a new picture. */
export function pictureKey(data: ArrayLike<number>): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < data.length; i += 4) {
    h = Math.imul(h ^ data[i], 0x01000193);
    h = Math.imul(h ^ data[i + 1], 0x01000193);
    h = Math.imul(h ^ data[i + 2], 0x01000193);
  }
  return h >>> 0;
}

function useViewSize(ref: RefObject<HTMLImageElement | null>, picture: NativePicture): void {
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const viewer = picture.viewer();
    // The element's layout size: a zoom transform shows the same pictures larger.
    const measure = () => {
      const dpr = window.devicePixelRatio || 1;
      viewer.resize(el.clientWidth * dpr, el.clientHeight * dpr);
    };
    measure();
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    // A move to a screen of another pixel ratio changes no CSS size.
    window.addEventListener('resize', measure);
    return () => {
      ro?.disconnect();
      window.removeEventListener('resize', measure);
      viewer.release();
    };
  }, [ref, picture]);
}

function useFrameCount(ref: RefObject<HTMLImageElement | null>, picture: NativePicture): void {
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const canvas = document.createElement('canvas');
    canvas.width = SAMPLE_W;
    canvas.height = SAMPLE_H;
    let ctx: CanvasRenderingContext2D | null = null;
    try {
      ctx = canvas.getContext('2d', { willReadFrequently: true });
    } catch {
      ctx = null;
    }
    el.dataset.frames = '0';
    if (!ctx) return;
    const sample = ctx;
    let frames = 0;
    let last = -1;
    let raf = 0;
    const tick = () => {
      if (el.complete && el.naturalWidth > 0) {
        try {
          sample.drawImage(el, 0, 0, SAMPLE_W, SAMPLE_H);
          const key = pictureKey(sample.getImageData(0, 0, SAMPLE_W, SAMPLE_H).data);
          if (key !== last) {
            last = key;
            el.dataset.frames = String(++frames);
          }
        } catch {
          return; // a picture the page may not read is shown all the same, only not counted
        }
      }
      raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(raf);
  }, [ref, picture]);
}

function usePageVisible(): boolean {
  const [visible, setVisible] = useState(() => document.visibilityState !== 'hidden');
  useEffect(() => {
    const changed = () => setVisible(document.visibilityState !== 'hidden');
    document.addEventListener('visibilitychange', changed);
    return () => document.removeEventListener('visibilitychange', changed);
  }, []);
  return visible;
}

function NativeVideo(props: { picture: NativePicture; style: CSSProperties; testId: string; live: boolean }) {
  const ref = useRef<HTMLImageElement>(null);
  const visible = usePageVisible();
  useViewSize(ref, props.picture);
  useFrameCount(ref, props.picture);
  return (
    <img
      ref={ref}
      src={visible ? (props.picture.streamUrl ?? undefined) : undefined}
      crossOrigin="anonymous"
      alt=""
      draggable={false}
      data-testid={props.testId}
      data-live={props.live ? 'true' : 'false'}
      style={props.style}
    />
  );
}

function BrowserVideo(props: {
  stream: MediaStream | null;
  style: CSSProperties;
  testId: string;
  live: boolean;
}) {
  const ref = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (el && el.srcObject !== props.stream) el.srcObject = props.stream;
    el?.play?.()?.catch?.(() => {});
  }, [props.stream]);
  return (
    <video
      ref={ref}
      autoPlay
      playsInline
      muted
      data-testid={props.testId}
      data-live={props.live ? 'true' : 'false'}
      style={props.style}
    />
  );
}

/** A stream's video; `live` is whether the window counts it as showing pictures now. */
export function StreamVideo(props: {
  stream: MediaStream | null;
  style: CSSProperties;
  testId: string;
  live?: boolean;
}) {
  const live = props.live ?? true;
  const picture = nativePicture(props.stream);
  if (picture)
    return (
      <NativeVideo key={picture.id} picture={picture} style={props.style} testId={props.testId} live={live} />
    );
  // A native stream without a picture (no loopback server) has nothing a <video> could play.
  const stream = isNativeMediaStream(props.stream) ? null : props.stream;
  return <BrowserVideo stream={stream} style={props.style} testId={props.testId} live={live} />;
}
