// Overlay and drop-file cues: pictures and clips laid over the recording, and
// files dropped onto the page shown as a travelling file card.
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

// Hands the files to the page as the browser's own file drop would, at
// `at` (fractions of the element's box, where the file card lands), or as
// the chosen files of a file input. The files are the ones the browser makes
// for a file input, with the type and date it gives each; dragenter and
// dragover go to the element under that point (the element itself or one
// inside it), and the drop only when a dragover listener cancels it, as the
// browser asks. Throws, naming `what` and `selector`, when something else is
// under the point or nothing takes the drop.
export async function dropInto(locator, files, at, what, selector) {
  const isInput = await locator.evaluate((el) => el instanceof HTMLInputElement && el.type === 'file');
  if (isInput) {
    await locator.setInputFiles(files);
    return;
  }
  // Never put in the document: the page sees only the drag events.
  const picker = await locator.evaluateHandle((el) => {
    const input = el.ownerDocument.createElement('input');
    input.type = 'file';
    input.multiple = true;
    return input;
  });
  try {
    await picker.setInputFiles(files);
    const outcome = await locator.evaluate((el, [input, fx, fy]) => {
      const box = el.getBoundingClientRect();
      const x = box.left + fx * box.width, y = box.top + fy * box.height;
      let hit = el.ownerDocument.elementFromPoint(x, y);
      for (let inner; hit?.shadowRoot && (inner = hit.shadowRoot.elementFromPoint(x, y)) && inner !== hit;) hit = inner;
      // Whether `node` is `outer` or inside it, across shadow roots' edges.
      const holds = (outer, node) => {
        for (let n = node; n; n = n.parentNode ?? n.host) if (n === outer) return true;
        return false;
      };
      // A host whose closed shadow root holds the element stands for it.
      const on = hit && holds(el, hit) ? hit : hit && holds(hit, el) ? el : null;
      if (!on) {
        if (!hit) return { away: true };
        const cls = typeof hit.className === 'string' && hit.className ? ` class="${hit.className}"` : '';
        return { covered: `<${hit.localName}${hit.id ? ` id="${hit.id}"` : ''}${cls}>` };
      }
      const data = new DataTransfer();
      for (const file of input.files) data.items.add(file);
      data.effectAllowed = 'all';
      const fire = (type) => {
        const event = new DragEvent(type, { bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y,
          dataTransfer: data });
        on.dispatchEvent(event);
        return event;
      };
      fire('dragenter');
      if (!fire('dragover').defaultPrevented) {
        fire('dragleave');
        return { refused: true };
      }
      fire('drop');
      return {};
    }, [picker, at.x, at.y]);
    if (outcome.away) throw new Error(`${what}: ${selector} is not in view where the file card lands`);
    if (outcome.covered) {
      throw new Error(`${what}: ${selector} is covered by ${outcome.covered} where the file card lands`);
    }
    if (outcome.refused) {
      throw new Error(`${what}: ${selector} refuses the drop: no dragover listener where the file card lands cancels it`);
    }
  } finally {
    picker.dispose().catch(() => {});
  }
}
