// Overlay and drop-file cues: pictures and clips laid over the recording, and
// files dropped onto the page shown as a travelling file card.
import fs from 'node:fs';
import path from 'node:path';

const kVideoExtensions = new Set(['mp4', 'mov', 'm4v', 'webm', 'mkv', 'avi']);
const kImageExtensions = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'tif', 'tiff', 'tga', 'psd', 'hdr',
  'pnm', 'ppm', 'pgm', 'pbm']);

const extensionOf = (file) => path.extname(file).slice(1).toLowerCase();

function finite(what, value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) throw new Error(`${what} must be a finite number`);
  return value;
}

export function checkedRect(what, rect) {
  if (!rect || typeof rect !== 'object') throw new Error(`${what} must be { x, y, w, h } or a selector`);
  return { x: finite(`${what}.x`, rect.x), y: finite(`${what}.y`, rect.y), w: finite(`${what}.w`, rect.w),
    h: finite(`${what}.h`, rect.h) };
}

function pair(what, value) {
  if (!Array.isArray(value) || value.length !== 2) throw new Error(`${what} must be [x, y]`);
  return [finite(`${what}[0]`, value[0]), finite(`${what}[1]`, value[1])];
}

// The overlay_create cue of `file` over `rect` (fractions of the viewport for
// relative overlays, of the whole video for sticky ones).
export function overlayCreate(id, file, rect, options = {}) {
  const abs = path.resolve(file);
  const ext = extensionOf(abs);
  const video = options.kind ? options.kind === 'video' : kVideoExtensions.has(ext);
  const onEnd = options.onEnd ?? (options.loop ? 'loop' : 'hold');
  if (!['hold', 'loop', 'hide'].includes(onEnd)) throw new Error(`onEnd must be "hold", "loop" or "hide"`);
  const anchor = options.anchor ?? 'sticky';
  if (!['sticky', 'relative'].includes(anchor)) throw new Error(`anchor must be "sticky" or "relative"`);
  return {
    id,
    source: video ? { type: 'video', path: abs, on_end: onEnd } : { type: 'image', path: abs },
    anchor,
    rect: checkedRect('overlay rect', rect),
    z: finite('z', options.z ?? 0),
    ...(options.fixedSize ? {
      fixed_size: true,
      anchor_at: pair('anchorAt', options.anchorAt ?? [1, 1]),
      anchor_margin_norm: pair('anchorMargin', options.anchorMargin ?? [0, 0]),
      anchor_size: finite('anchorSize', options.anchorSize ?? 0.2),
    } : {}),
  };
}

// The props of an overlay_keyframe: only the members given.
export function overlayProps({ rect, opacity, z } = {}) {
  return {
    ...(rect !== undefined ? { rect: checkedRect('overlay rect', rect) } : {}),
    ...(opacity !== undefined ? { opacity: finite('opacity', opacity) } : {}),
    ...(z !== undefined ? { z: finite('z', z) } : {}),
  };
}

// One dropped file as the card shows it: a thumbnail for pictures, a
// document face for the rest, and the extension on its badge.
export function dropToken(file) {
  const abs = path.resolve(file);
  const ext = extensionOf(abs);
  return { kind: kImageExtensions.has(ext) ? 'image' : 'doc', ext, path: abs };
}

// Hands the files to the page as a real drop (or as the chosen files of a
// file input), so the page reacts as it would to a user.
export async function dropInto(locator, files) {
  const isInput = await locator.evaluate((el) => el instanceof HTMLInputElement && el.type === 'file');
  if (isInput) {
    await locator.setInputFiles(files);
    return;
  }
  const payload = files.map((f) => ({ name: path.basename(f), data: fs.readFileSync(f).toString('base64') }));
  await locator.evaluate((el, items) => {
    const dt = new DataTransfer();
    for (const { name, data } of items) {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      dt.items.add(new File([bytes], name));
    }
    for (const type of ['dragenter', 'dragover', 'drop']) {
      el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
    }
  }, payload);
}
